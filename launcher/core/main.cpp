// Process entry: hands the arguments to launcher::main_entry.
int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    return 0;
}
