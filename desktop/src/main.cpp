// Program entry of the desktop shell.
#include "shell/run.hpp"

int main() {
    tarnwick::shell::run();
}
