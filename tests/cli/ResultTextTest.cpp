// The library's result codes in words (update/CResultText).
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "update/CResultText.h"

namespace {

// Each named code must map to exactly its own identifier and to a phrase of more than eight
// characters with no digits in it, so a number never stands in for the words.
TEST(ResultTextTest, EveryNamedCodeHasWordsAndItsName) {
  struct tCase {
    tTqResult code;
    const char* name;
  };
  const tCase cases[] = {
      {TqOk, "TqOk"},
      {TqErrDevice, "TqErrDevice"},
      {TqErrInternal, "TqErrInternal"},
      {TqErrHandle, "TqErrHandle"},
      {TqErrArgument, "TqErrArgument"},
      {TqErrState, "TqErrState"},
      {TqErrNoDevice, "TqErrNoDevice"},
      {TqErrInUse, "TqErrInUse"},
      {TqErrNoContact, "TqErrNoContact"},
      {TqErrNoResources, "TqErrNoResources"},
      {TqErrAborted, "TqErrAborted"},
      {TqErrTimeout, "TqErrTimeout"},
      {TqErrRejected, "TqErrRejected"},
      {TqErrWrongKind, "TqErrWrongKind"},
      {TqErrProtected, "TqErrProtected"},
      {TqErrNotAvailable, "TqErrNotAvailable"},
  };
  // Collecting the phrases in a set shows duplicates: with sixteen cases the set must also hold
  // sixteen entries.
  std::set<std::string> phrases;
  for (const tCase& c : cases) {
    EXPECT_EQ(ResultName(c.code), c.name);
    const std::string words = ResultWords(c.code);
    EXPECT_GT(words.size(), 8u) << c.name;
    for (char ch : words) EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(ch))) << words;
    phrases.insert(words);
  }
  EXPECT_EQ(phrases.size(), std::size(cases)) << "each code has its own words";
  // One phrase is pinned word for word; the others are only checked by the rules above.
  EXPECT_EQ(ResultWords(TqErrNoContact), "the camera did not answer");
}

// A code outside the named list still gets a name built from its number, and its phrase carries
// that name and the word "unexpected".
TEST(ResultTextTest, UnnamedCodesAreStillNamed) {
  EXPECT_EQ(ResultName(1003), "TqResult1003");
  const std::string words = ResultWords(1003);
  EXPECT_NE(words.find("TqResult1003"), std::string::npos) << words;
  EXPECT_NE(words.find("unexpected"), std::string::npos) << words;
}

}  // namespace
