// The name tree: red-black invariants, lookups, signed-byte order, duplicates, clear and reuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZelRedBlackTree.h"

namespace
{

using Tree = Zel::ZelRedBlackTree;
using Node = Tree::Node;

// Distinct fake pointers, 16 apart; the tests only compare them and never dereference them.
Zel::Segment* Tag(size_t i) { return reinterpret_cast<Zel::Segment*>(0x1000 + 16 * i); }

Node* MakeNode(const std::string& key, Zel::Segment* value)
{
    // Heap node; only a refused one is deleted by the test.
    Node* n = new Node;
    n->m_Key.assign(key.c_str());
    n->m_pValue = value;
    return n;
}

// Returns the black height; fails the test on a broken invariant. Collects keys in order.
int CheckSubtree(const Node* n, const Node* parent, std::vector<std::string>* inOrder)
{
    // A null leaf counts as one black node.
    if (!n)
        return 1;
    // The parent links must match the path taken down.
    EXPECT_EQ(n->m_pParent, parent);
    if (n->m_Colour == Tree::Red)
    {
        EXPECT_TRUE(!n->m_pLeft || n->m_pLeft->m_Colour == Tree::Black) << "red-red at " << n->m_Key.text();
        EXPECT_TRUE(!n->m_pRight || n->m_pRight->m_Colour == Tree::Black) << "red-red at " << n->m_Key.text();
    }
    // Left, node, right yields the keys in tree order.
    const int left = CheckSubtree(n->m_pLeft, n, inOrder);
    inOrder->push_back(n->m_Key.text());
    const int right = CheckSubtree(n->m_pRight, n, inOrder);
    EXPECT_EQ(left, right) << "black heights differ at " << n->m_Key.text();
    // A lone black root: both leaves return 1, so it returns 2.
    return left + (n->m_Colour == Tree::Black ? 1 : 0);
}

std::vector<std::string> CheckTree(const Tree& tree)
{
    std::vector<std::string> keys;
    if (tree.root())
    {
        // The root must be black.
        EXPECT_EQ(tree.root()->m_Colour, Tree::Black);
    }
    CheckSubtree(tree.root(), nullptr, &keys);
    return keys;
}

bool SignedLess(const std::string& a, const std::string& b)
{
    // Sorts with the tree's own compare, so std::sort order matches the in-order walk.
    return Zel::compareKeys(a.c_str(), b.c_str()) < 0;
}

std::string RandomName(std::mt19937& rng)
{
    // Bytes start at 1: a zero byte would cut the name short when it is passed as c_str().
    std::uniform_int_distribution<int> len(1, 12), byte(1, 255);
    std::string s(len(rng), ' ');
    for (char& c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

TEST(ZelRedBlackTree, RandomNamesKeepTheInvariantsAndAreAllFound)
{
    std::mt19937 rng(7);
    Tree tree;
    for (int round = 0; round < 2; ++round) // the second round fills the cleared tree again
    {
        std::vector<std::string> names;
        std::set<std::string> seen;
        // The set drops repeats, so exactly 600 distinct names are inserted.
        while (names.size() < 600)
        {
            std::string s = RandomName(rng);
            if (seen.insert(s).second)
                names.push_back(s);
        }
        for (size_t i = 0; i < names.size(); ++i)
        {
            ASSERT_TRUE(tree.insert(MakeNode(names[i], Tag(i))));
            // Invariants are checked along the way, not only at the end.
            if (i % 50 == 0)
                CheckTree(tree);
        }
        EXPECT_EQ(tree.count(), names.size());

        std::vector<std::string> inOrder = CheckTree(tree);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end(), SignedLess);
        // The in-order walk must equal the names sorted by signed bytes.
        EXPECT_EQ(inOrder, sorted);

        for (size_t i = 0; i < names.size(); ++i)
        {
            const Node* n = tree.find(names[i].c_str());
            ASSERT_NE(n, nullptr) << names[i];
            EXPECT_EQ(n->m_pValue, Tag(i));
        }
        // The generator continues, so these probes are mostly new names; each must be found
        // exactly when it was inserted.
        for (int i = 0; i < 200; ++i)
        {
            std::string s = RandomName(rng);
            EXPECT_EQ(tree.find(s.c_str()) != nullptr, seen.count(s) == 1);
        }
        tree.clear();
        EXPECT_EQ(tree.root(), nullptr);
        EXPECT_EQ(tree.count(), 0u);
        // A cleared tree finds none of its former names, and the next round reuses it.
        EXPECT_EQ(tree.find(names[0].c_str()), nullptr);
    }
}

TEST(ZelRedBlackTree, AscendingInsertsLookupsAndSignedOrder)
{
    Tree tree;
    const char* names[] = {"Hips", "LeftArm", "Spine"};
    // Already sorted names force rebalancing on each insert; the root must still be black after
    // each one.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(tree.insert(MakeNode(names[i], Tag(i))));
        EXPECT_EQ(tree.root()->m_Colour, Tree::Black);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tree.find(names[i])->m_pValue, Tag(i));
    EXPECT_EQ(tree.find("Head"), nullptr);
    EXPECT_EQ(tree.find("Hip"), nullptr);   // a proper prefix is a different key
    EXPECT_EQ(tree.find("HipsX"), nullptr);

    // Bytes 0x80 and above are negative: such a name sorts before every ASCII name.
    ASSERT_TRUE(tree.insert(MakeNode("\xC3\xA9paule", Tag(3))));
    std::vector<std::string> inOrder = CheckTree(tree);
    EXPECT_EQ(inOrder.front(), "\xC3\xA9paule");
    EXPECT_LT(Zel::compareKeys("\x80", "A"), 0);
    // A proper prefix sorts first.
    EXPECT_LT(Zel::compareKeys("Arm", "Arms"), 0);
    // The first differing byte decides, so "b" follows "a\xFF".
    EXPECT_GT(Zel::compareKeys("b", "a\xFF"), 0);
}

TEST(ZelRedBlackTree, RefusesADuplicateNameAndKeepsTheFirst)
{
    Tree tree;
    ASSERT_TRUE(tree.insert(MakeNode("Neck", Tag(1))));
    ASSERT_TRUE(tree.insert(MakeNode("Head", Tag(2))));
    Node* duplicate = MakeNode("Neck", Tag(3));
    EXPECT_FALSE(tree.insert(duplicate));
    delete duplicate; // still the caller's
    // The refused node is not counted, and the first value stays.
    EXPECT_EQ(tree.count(), 2u);
    EXPECT_EQ(tree.find("Neck")->m_pValue, Tag(1));
    CheckTree(tree);
}

} // namespace
