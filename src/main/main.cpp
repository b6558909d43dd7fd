#include "velto/shell.hpp"

int main(int argc, char** argv) { velto::shell_main(argc, argv); }
