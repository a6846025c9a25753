// docs/protocols.md is what the generator prints from the frame builders and the model table, so
// a changed frame, a changed table row or a new model without a section fails here.

#include "docs/protodoc/ProtocolReference.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first line where the two texts differ, numbered from 1, with both versions.
std::string FirstDifference(const std::string& committed, const std::string& generated) {
    std::istringstream a(committed), b(generated);
    std::string lineA, lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA && !moreB)
            return "the texts differ only in their line ends";
        if (!moreA || !moreB || lineA != lineB)
            return "line " + std::to_string(number) +
                   "\n  committed: " + (moreA ? lineA : "(end of file)") +
                   "\n  generated: " + (moreB ? lineB : "(end of file)");
    }
}

} // namespace

TEST(DocsProtocols, EveryModelHasASectionThatAgreesWithTheTable) {
    std::vector<std::string> problems;
    lightcontrol::protodoc::ProtocolReference(&problems);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
}

TEST(DocsProtocols, CommittedFileIsTheGeneratedText) {
    const std::string committed = ReadFile(LC_PROTOCOLS_MD);
    ASSERT_FALSE(committed.empty()) << LC_PROTOCOLS_MD << " is missing or empty";
    const std::string generated = lightcontrol::protodoc::ProtocolReference();
    EXPECT_TRUE(committed == generated)
        << "docs/protocols.md is out of date at " << FirstDifference(committed, generated)
        << "\nRegenerate it with: " << lightcontrol::protodoc::kRegenerateCommand;
}
