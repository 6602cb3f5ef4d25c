// The signature library's known answers of its block mode (vectors.inc) as a table of byte
// vectors, for the tests of every cipher that must match it.
#pragma once

#include <iterator>
#include <vector>

#include "vectors.inc"

namespace kdrm_test {

struct ModeAnswer {
    std::vector<unsigned char> plain, cipher;
};

inline std::vector<ModeAnswer> ModeKnownAnswers() {
    return {
        {{std::begin(kModePlain0), std::end(kModePlain0)},
         {std::begin(kModeCipher0), std::end(kModeCipher0)}},
        {{std::begin(kModePlain1), std::end(kModePlain1)},
         {std::begin(kModeCipher1), std::end(kModeCipher1)}},
        {{std::begin(kModePlain2), std::end(kModePlain2)},
         {std::begin(kModeCipher2), std::end(kModeCipher2)}},
    };
}

}  // namespace kdrm_test
