// Program entry of the desktop shell.
#include "lib/run.hpp"

int main() { tarnwick::lib::run(); }
