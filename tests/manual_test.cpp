// SPDX-License-Identifier: MIT
// The manual page must say what the program does: its messages and its
// letter values are checked against the program's own.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "letters.hpp"
#include "messages.hpp"

namespace {

// A file that won't open is recorded as a failure and yields no lines. EXPECT is used because
// gtest's ASSERT macros can't return from a function that has a result.
std::vector<std::string> manual_lines() {
  std::ifstream in(SKORVEL_MANUAL);
  EXPECT_TRUE(in) << SKORVEL_MANUAL;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// roff text to plain text, for the escapes the page uses.
std::string plain(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
    // The search restarts from the front after each replacement, and it ends because neither
    // replacement contains the text it replaces.
    for (std::size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  }
  return s;
}

// The lines of one section, from its .SH up to the next.
std::vector<std::string> section(const std::string& name) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& line : manual_lines()) {
    // Each heading decides afresh whether the lines after it are kept, with the name quoted or
    // bare; headings themselves are dropped.
    if (line.rfind(".SH", 0) == 0) {
      in = line == ".SH " + name || line == ".SH \"" + name + "\"";
      continue;
    }
    if (in) out.push_back(line);
  }
  return out;
}

TEST(Manual, DiagnosticsAreTheProgramsMessages) {
  std::set<std::string> documented;
  for (const std::string& line : section("DIAGNOSTICS")) {
    // The prefix is tested first, so back() is never called on an empty line.
    if (line.rfind(".B \"", 0) == 0 && line.back() == '"') {
      // Four characters go from the front and the closing quote from the end: a line of 8
      // characters, .B "abc", gives the 3 of abc.
      documented.insert(plain(line.substr(4, line.size() - 5)));
    }
  }
  namespace msg = skorvel::msg;
  // Comparing whole sets fails both for a message the page lacks and for one only the page has;
  // order and repeats don't matter.
  const std::set<std::string> program = {msg::usage,          msg::too_many_letters,
                                         msg::cannot_open,    msg::size_too_small,
                                         msg::illegal_letter, msg::cannot_read};
  EXPECT_EQ(documented, program);
}

TEST(Manual, LetterValuesAreTheProgramsValues) {
  std::set<char> seen;
  for (const std::string& line : section("LETTER VALUES")) {
    std::istringstream row(line);
    int value = 0;
    // Only lines that begin with a number are rows, so roff requests and prose are passed over.
    if (line.empty() || line[0] == '.' || !(row >> value)) continue;
    // Reading a char with >> skips spaces, so "1 A E" checks A and E against 1.
    for (char letter; row >> letter;) {
      EXPECT_EQ(skorvel::score[letter - 'A'], value) << letter;
      seen.insert(letter);
    }
  }
  // A letter listed twice counts once in the set, so a repeat can't hide a missing letter.
  EXPECT_EQ(seen.size(), 26U);
}

TEST(Manual, NamesTheVersion) {
  const std::vector<std::string> lines = manual_lines();
  ASSERT_FALSE(lines.empty());
  bool found = false;
  for (const std::string& line : lines) {
    found = found || (line.rfind(".TH", 0) == 0 &&
                      line.find("skorvel " SKORVEL_VERSION) != std::string::npos);
  }
  EXPECT_TRUE(found);
}

}  // namespace
