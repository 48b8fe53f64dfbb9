// The integer reader of text.h.
#include "shared/zo_system/base/text.h"

// Letters count up to 35 whatever the base; int_read turns away digits that are too large for its
// own.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
}

Int_Read int_read(std::string_view t) {
    size_t i = 0;
    bool neg = false;
    if (t.size() > 1 && (t[0] == '+' || t[0] == '-')) {
        neg = t[0] == '-';
        i = 1;
    }
    uint64_t base = 10;
    if (t.size() - i >= 3 && t[i] == '0') {
        switch (t[i + 1]) {
        case 'b': base = 2; break;
        case 'o': base = 8; break;
        case 'd': base = 10; break;
        case 'z': base = 12; break;
        case 'x': base = 16; break;
        // 0 means no known prefix: "007" stays decimal and keeps its zeros as digits.
        default: base = 0; break;
        }
        if (base) i += 2;
        else base = 10;
    }
    // The negative side reaches one further: 9223372036854775808 is valid only after a minus sign.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t mag = 0;
    bool any = false, over = false;
    for (; i < t.size(); i++) {
        if (t[i] == '_') continue;
        int d = digit_value(t[i]);
        if (d < 0 || uint64_t(d) >= base) break;
        any = true;
        // Tested before multiplying, so mag * base + d can never pass limit or wrap.
        if (mag > (limit - uint64_t(d)) / base) {
            mag = limit;
            over = true;
            break;
        }
        mag = mag * base + uint64_t(d);
    }
    Int_Read r;
    // A magnitude of 2^63 does not fit int64_t, so INT64_MIN is given directly instead of by
    // negation.
    r.value = neg ? (mag == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(mag)) : int64_t(mag);
    r.valid = any && !over && i == t.size();
    return r;
}
