/*
 * Hands the arguments after the program's name to cli::run and returns its exit status.
 */
#include <iostream>
#include <string_view>
#include <vector>

#include "macsim/cli/Cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return tw::macsim::cli::run(args, std::cout, std::cerr);
}
