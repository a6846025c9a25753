// Prints the protocol reference (docs/protocols.md) to stdout, or writes it to the file named
// by the one argument. Exits 1, writing nothing, when the prose and the model table disagree.

#include "docs/protodoc/ProtocolReference.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> problems;
    const std::string text = lightcontrol::protodoc::ProtocolReference(&problems);
    for (const std::string& problem : problems)
        std::cerr << "lightcontrol-protodoc: " << problem << "\n";
    if (!problems.empty())
        return 1;
    if (argc < 2) {
        std::cout << text;
        return std::cout ? 0 : 1;
    }
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::cerr << "lightcontrol-protodoc: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
