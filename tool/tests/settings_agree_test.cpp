// The proxy's settings are stated once, in its table (proxy/settings.h); the
// tool (which shares no code with the proxy), the player's MRDSOUND.INI that
// scripts/package.sh writes and the README state them again, and each must
// say what the table says.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/settings.h"
#include "tool/common.h"
#include "tool/fields.h"

namespace echora {
namespace {

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.c_str()); }

// A file of the source tree, as lines without their line ends.
std::vector<std::string> SourceLines(const std::string& relative) {
    std::ifstream in("Z:" MRV_SOURCE_DIR "/" + relative);
    EXPECT_TRUE(in.good()) << "cannot read " << relative;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// How the README and the player's MRDSOUND.INI write a key's range.
std::string RangeText(const quillon::SettingKey& key) {
    const std::string low = std::to_string(key.low);
    if (key.highKey != nullptr) return low + "-" + Narrow(key.highKey);
    if (key.high == key.low + 1) return low + ", " + std::to_string(key.high);
    std::string text = low + "-" + std::to_string(key.high);
    if (key.step == 10) text += ", in tens";
    else if (key.step != 1) ADD_FAILURE() << Narrow(key.name) << ": no wording for a step of " << key.step;
    return text;
}

bool IsFlag(const quillon::SettingKey& key) { return key.low == 0 && key.high == 1; }

std::string WithoutBackticks(std::string text) {
    std::erase(text, '`');
    return text;
}

// The tool writes MAXBUFS and OALLOWSIZE and leaves OALBUFSIZE at the
// proxy's default: a new game gets the proxy's defaults, and the fields
// take MAXBUFS's range and OALLOWSIZE's from the least the library takes to
// that default OALBUFSIZE.
// The tool's upper end for OALLOWSIZE below stands for OALBUFSIZE, the key
// the proxy limits OALLOWSIZE by.
static_assert(std::wstring_view(quillon::kOalLowSizeKey.highKey) == quillon::kOalBufSizeKey.name);

TEST(SettingsAgree, TheToolWritesWhatTheProxyTakes) {
    const CGameRecord fresh;
    EXPECT_EQ(Narrow(fresh.maxBuffers), std::to_string(quillon::kMaxBufsKey.defaultValue));
    EXPECT_EQ(Narrow(fresh.lowestBufferSize), std::to_string(quillon::kOalLowSizeKey.defaultValue));
    EXPECT_EQ(LONG(kMaxBuffersRange.low), quillon::kMaxBufsKey.low);
    EXPECT_EQ(LONG(kMaxBuffersRange.high), quillon::kMaxBufsKey.high);
    EXPECT_EQ(LONG(kLowestBufferSizeRange.low), quillon::kOalLowSizeKey.low);
    EXPECT_EQ(LONG(kLowestBufferSizeRange.high), quillon::kOalBufSizeKey.defaultValue);
}

// The player's MRDSOUND.INI (the text scripts/package.sh writes): every key
// of the table, in its order, commented out at its default, under a comment
// that gives its range (a flag's says what 1 does); no other key.
TEST(SettingsAgree, ThePlayersIniListsEveryKeyAtItsDefault) {
    const std::vector<std::string> script = SourceLines("scripts/package.sh");
    std::vector<std::string> ini;
    bool inside = false;
    for (const std::string& line : script) {
        if (inside && line == "INI") break;
        if (inside) ini.push_back(line);
        if (line.find("<<'INI'") != std::string::npos) inside = true;
    }
    ASSERT_FALSE(ini.empty()) << "no MRDSOUND.INI text in scripts/package.sh";
    const std::regex keyLine(R"(^;([A-Z]+)=(.*)$)");
    std::vector<std::string> keys;
    for (size_t i = 0; i < ini.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(ini[i], m, keyLine)) continue;
        keys.push_back(m[1]);
        const quillon::SettingKey* key = nullptr;
        for (const quillon::SettingKey* k : quillon::kSettingKeys)
            if (Narrow(k->name) == m[1].str()) key = k;
        if (key == nullptr) {
            ADD_FAILURE() << "the player's MRDSOUND.INI has a key the proxy does not read: " << ini[i];
            continue;
        }
        SCOPED_TRACE(ini[i]);
        EXPECT_EQ(m[2].str(), std::to_string(key->defaultValue));
        ASSERT_GT(i, 0u);
        const std::string& comment = ini[i - 1];
        if (IsFlag(*key))
            EXPECT_EQ(comment.rfind("; 1: ", 0), 0u) << comment;
        else
            EXPECT_NE(comment.find(", " + RangeText(*key) + "."), std::string::npos) << comment;
    }
    std::vector<std::string> expected;
    for (const quillon::SettingKey* k : quillon::kSettingKeys) expected.push_back(Narrow(k->name));
    EXPECT_EQ(keys, expected);
}

// The README: its MRDSOUND.INI table (key, default, range, in the table's
// order) and the ranges and defaults it gives for the tool's two fields.
TEST(SettingsAgree, TheReadmeSaysWhatTheTableSays) {
    const std::vector<std::string> readme = SourceLines("README.md");
    std::vector<std::string> keys;
    bool inSection = false;
    const std::regex row(R"(^\| `([A-Z]+)` \| ([^|]*) \| ([^|]*) \|.*$)");
    for (const std::string& line : readme) {
        if (line.rfind("#", 0) == 0) inSection = line == "### MRDSOUND.INI";
        std::smatch m;
        if (!inSection || !std::regex_match(line, m, row)) continue;
        keys.push_back(m[1]);
        for (const quillon::SettingKey* k : quillon::kSettingKeys) {
            if (Narrow(k->name) != m[1].str()) continue;
            SCOPED_TRACE(line);
            EXPECT_EQ(m[2].str(), std::to_string(k->defaultValue));
            EXPECT_EQ(WithoutBackticks(m[3]), RangeText(*k));
        }
    }
    std::vector<std::string> expected;
    for (const quillon::SettingKey* k : quillon::kSettingKeys) expected.push_back(Narrow(k->name));
    EXPECT_EQ(keys, expected) << "the keys of the README's MRDSOUND.INI table";

    // "`MAXBUFS` (0-64, default 64)": what the game dialog takes.
    const CGameRecord fresh;
    struct Field {
        const char* key;
        FieldRange range;
        std::wstring defaultText;
    } fields[] = {{"MAXBUFS", kMaxBuffersRange, fresh.maxBuffers},
                  {"OALLOWSIZE", kLowestBufferSizeRange, fresh.lowestBufferSize}};
    std::ostringstream all;
    for (const std::string& line : readme) all << line << '\n';
    const std::string text = all.str();
    for (const Field& f : fields) {
        SCOPED_TRACE(f.key);
        const std::regex said("`" + std::string(f.key) + R"(` \((\d+)-(\d+), default (\d+)\))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, said)) << "the README does not give the field's range and default";
        EXPECT_EQ(m[1].str(), std::to_string(f.range.low));
        EXPECT_EQ(m[2].str(), std::to_string(f.range.high));
        EXPECT_EQ(m[3].str(), Narrow(f.defaultText));
    }
}

}  // namespace
}  // namespace echora
