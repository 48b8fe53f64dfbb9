// Process entry: everything happens in launcher::main_entry.
#include "launcher/core/entry.h"

int main(int argc, char** argv) { return launcher::main_entry(argc, argv); }
