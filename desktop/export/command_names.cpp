// Writes the names of the shell's commands, one a line, to the file given as the only
// argument. The build runs it so that the front end's test can check its typed command map
// against the table the shell really registers.
#include <cstdio>
#include <fstream>

#include "shell/command_list.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (const auto& name : tarnwick::shell::build_command_table().names()) out << name << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
