#include "lib.hpp"

// The process entry: everything happens in run, which never returns.
static void process_main() { pelliwig::run(); }

int main() { process_main(); }
