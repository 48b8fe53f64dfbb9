#pragma once
// Sets environment variables for one scope and puts the old values back
// when the scope ends (also unsetting those that were unset).
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Env_Guard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    // A null value unsets the variable.
    void set(const char* name, const char* value) {
        const char* old = getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Env_Guard() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }
};
