// toString and operator<< name every enumerator of the public header's
// enums by its own identifier: the header's text is read for them, so an
// enumerator added without a name fails here.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sorvel/deblur.hpp>

#include "public_header_text.h"

namespace {

// The enumerators of `enum class name { ... };` in the header, in order;
// comments dropped. CAUTION: enumerators take no explicit values.
std::vector<std::string> enumeratorsOf(const std::string& name)
{
    const std::string header = kPublicHeaderText;
    const std::size_t start = header.find("enum class " + name + " {");
    if (start == std::string::npos)
        return {};
    const std::size_t end = header.find("};", start);
    std::istringstream body(header.substr(header.find('{', start) + 1, end - start));
    std::string line, code;
    while (std::getline(body, line))
        code += line.substr(0, line.find("//")) + " ";
    std::vector<std::string> names;
    std::string word;
    for (const char ch : code) {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
            word += ch;
        } else {
            EXPECT_NE(ch, '=') << name << " gives an enumerator a value";
            if (!word.empty())
                names.push_back(word);
            word.clear();
        }
    }
    return names;
}

template <class Enum>
void expectEveryEnumeratorNamed(const std::string& enumName)
{
    const std::vector<std::string> names = enumeratorsOf(enumName);
    ASSERT_FALSE(names.empty()) << "no enum class " << enumName << " in the header";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Enum value = static_cast<Enum>(i);
        EXPECT_EQ(sorvel::toString(value), names[i]) << enumName << "::" << names[i];
        std::ostringstream os;
        os << value;
        EXPECT_EQ(os.str(), names[i]);
    }
    EXPECT_STREQ(sorvel::toString(static_cast<Enum>(names.size())), "unknown");
}

TEST(Names, EveryEnumeratorIsNamedByItsIdentifier)
{
    expectEveryEnumeratorNamed<sorvel::PsfModel>("PsfModel");
    expectEveryEnumeratorNamed<sorvel::PsfShape>("PsfShape");
    expectEveryEnumeratorNamed<sorvel::Edges>("Edges");
    expectEveryEnumeratorNamed<sorvel::Scale>("Scale");
}

TEST(Names, AreTheWordsTheToolAndPythonTake)
{
    EXPECT_STREQ(sorvel::toString(sorvel::PsfModel::measured), "measured");
    EXPECT_STREQ(sorvel::toString(sorvel::PsfShape::disc), "disc");
    EXPECT_STREQ(sorvel::toString(sorvel::Edges::tapered), "tapered");
    EXPECT_STREQ(sorvel::toString(sorvel::Scale::input), "input");
}

}  // namespace
