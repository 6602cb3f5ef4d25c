// Cases of reference.txt (written by reference.py from Python's modules), by kind.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vdr_text_test {

// The fields after the kind of every line of that kind.
inline std::vector<std::vector<std::string>> ReferenceCases(const std::string& kind) {
    std::vector<std::vector<std::string>> cases;
    std::ifstream in(VDR_TEXT_REFERENCE);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first != kind) continue;
        std::vector<std::string> fields;
        for (std::string w; words >> w;) fields.push_back(w);
        cases.push_back(fields);
    }
    return cases;
}

}  // namespace vdr_text_test
