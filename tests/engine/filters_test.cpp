/*
 * Checks how BuildFilterList cuts a filter text into items and how FileFilter uses two such texts,
 * one to accept and one to reject, to judge a file name. Each test is a table walked by a single
 * loop. The inputs are streamed into the failure message, because otherwise a failing row could
 * not be told from its neighbours.
 */
#include <gtest/gtest.h>

#include "engine/filters.h"

using namespace brv;

// Semicolons split, stars go, spaces and empty middle items stay. A lone item is padded with an
// empty one, so "*.txt" and "*.txt;" give the same list. "*" and "*.*" alone keep their stars,
// while "**" shrinks to nothing.
TEST(FilterList, SplitsAndDropsStars) {
    const struct {
        const char *key;
        QStringList list;
    } cases[] = {
        {"*", {"*", ""}},
        {"*.*", {"*.*", ""}},
        {"*.txt", {".txt", ""}},
        {"*.txt; *.csv", {".txt", " .csv"}},
        {"", {"", ""}},
        {"a;;b", {"a", "", "b"}},
        {"*.txt;", {".txt", ""}},
        {"?x*", {"?x", ""}},
        {"**", {"", ""}},
    };
    for (const auto &c : cases) EXPECT_EQ(BuildFilterList(QString::fromLatin1(c.key)), c.list) << c.key;
}

// A reject of "*" spares names that a specific accept item matches: "*.txt" against "*" queues
// a.txt but rejects a.csv.
TEST(FileFilter, ClassifiesNamesBySubstringIgnoringCase) {
    using V = FileFilter::Verdict;
    const struct {
        const char *input, *reject, *name;
        V verdict;
    } cases[] = {
        {"*.txt", "", "a.txt", V::Queue},
        {"*.txt", "", "B.TXT", V::Queue},
        {"*.txt", "", "a.txt.bak", V::Queue},
        {"*.txt", "", "notes.txtold", V::Queue},
        {"*.txt", "", "a.csv", V::Ignore},
        {"", "", "a.txt", V::Ignore},           // an empty filter takes nothing
        {"*.txt; *.csv", "", "a.csv", V::Ignore}, // items are not trimmed
        {"*.txt; *.csv", "", "a .csv", V::Queue},
        {"*.txt; *.csv", "", "a.txt", V::Queue},
        {"*", "", "noext", V::Queue},
        {"*.*", "", "noext", V::Queue},
        {"a?c", "", "a?c.txt", V::Queue},       // "?" is an ordinary character
        {"a?c", "", "abc.txt", V::Ignore},
        {"*.txt", ".bak", "a.txt.bak", V::Reject}, // both match: rejected
        {"*.txt", ".bak", "a.bak", V::Reject},      // rejected though not accepted
        {"*.txt", ".bak", "a.txt", V::Queue},
        {"*", "*", "a.txt", V::Reject},
        {"*.*", "*", "a.txt", V::Reject},
        {"*.txt", "*", "a.txt", V::Queue},
        {"*.txt", "*", "a.csv", V::Reject},
        {"*.txt", "*.*", "a.csv", V::Reject},
        {"", "*", "a.txt", V::Reject},
        {"*.txt", "", "", V::Ignore},
    };
    for (const auto &c : cases) {
        const FileFilter f(QString::fromLatin1(c.input), QString::fromLatin1(c.reject));
        EXPECT_EQ(f.Classify(QString::fromLatin1(c.name)), c.verdict)
            << c.input << " | " << c.reject << " | " << c.name;
    }
}
