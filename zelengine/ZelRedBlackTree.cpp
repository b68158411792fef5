// Insertion, lookup and clearing of the name tree.
#include "ZelRedBlackTree.h"

namespace Zel
{

// link tracks the child pointer the new node will fill, so attaching it needs no second branch. A
// duplicate returns before node or m_Nodes change.
bool ZelRedBlackTree::insert(Node* node)
{
    Node* parent = nullptr;
    Node** link = &m_pRoot;
    bool left = false;
    while (*link)
    {
        parent = *link;
        const int c = compareKeys(node->m_Key.text(), parent->m_Key.text());
        if (c == 0)
            return false; // bone names are unique keys; the caller reports the duplicate
        left = c < 0;
        link = left ? &parent->m_pLeft : &parent->m_pRight;
    }
    // The links and colour are set here, so whatever the caller left in them is ignored. A new
    // node starts red, which keeps black heights equal.
    node->m_pLeft = nullptr;
    node->m_pRight = nullptr;
    node->m_pParent = parent;
    node->m_Colour = Red;
    *link = node;
    // Ownership stays in m_Nodes, so clear can delete every node without walking the tree.
    m_Nodes.append(node);
    if (!parent)
        node->m_Colour = Black;
    else
        fixAfterInsert(node);
    return true;
}

// find must use the same compareKeys order as insert, or stored keys are missed. Each step goes
// down one level.
ZelRedBlackTree::Node* ZelRedBlackTree::find(const char* key) const
{
    Node* n = m_pRoot;
    while (n)
    {
        const int c = compareKeys(key, n->m_Key.text());
        if (c == 0)
            return n;
        n = c < 0 ? n->m_pLeft : n->m_pRight;
    }
    return nullptr;
}

// Only the nodes are deleted; the Segment values they point to are left alone.
void ZelRedBlackTree::clear()
{
    for (Node* n : m_Nodes)
        delete n;
    m_Nodes.clear();
    m_pRoot = nullptr;
}

// x's right child y takes x's place, and y's left subtree becomes x's right. In-order key order is
// kept. x must have a right child.
void ZelRedBlackTree::rotateLeft(Node* x)
{
    Node* y = x->m_pRight;
    x->m_pRight = y->m_pLeft;
    if (y->m_pLeft)
        y->m_pLeft->m_pParent = x;
    y->m_pParent = x->m_pParent;
    if (!x->m_pParent)
        m_pRoot = y;
    else if (x == x->m_pParent->m_pLeft)
        x->m_pParent->m_pLeft = y;
    else
        x->m_pParent->m_pRight = y;
    y->m_pLeft = x;
    x->m_pParent = y;
}

void ZelRedBlackTree::rotateRight(Node* x)
{
    Node* y = x->m_pLeft;
    x->m_pLeft = y->m_pRight;
    if (y->m_pRight)
        y->m_pRight->m_pParent = x;
    y->m_pParent = x->m_pParent;
    if (!x->m_pParent)
        m_pRoot = y;
    else if (x == x->m_pParent->m_pRight)
        x->m_pParent->m_pRight = y;
    else
        x->m_pParent->m_pLeft = y;
    y->m_pRight = x;
    x->m_pParent = y;
}

void ZelRedBlackTree::fixAfterInsert(Node* node)
{
    // Only a red node under a red parent breaks the colour rules, so the loop runs until that
    // stops.
    while (node != m_pRoot && node->m_pParent->m_Colour == Red)
    {
        Node* parent = node->m_pParent;
        Node* grand = parent->m_pParent; // a red parent is never the root
        if (parent == grand->m_pLeft)
        {
            Node* uncle = grand->m_pRight;
            // With a red uncle, recolouring fixes this level and moves the conflict two levels up
            // to grand.
            if (uncle && uncle->m_Colour == Red)
            {
                parent->m_Colour = Black;
                uncle->m_Colour = Black;
                grand->m_Colour = Red;
                node = grand;
                continue;
            }
            // An inner child is rotated into the outer position, so one rotation of grand finishes
            // the repair.
            if (node == parent->m_pRight)
            {
                node = parent;
                rotateLeft(node);
                parent = node->m_pParent;
            }
            // parent ends up black on top, so the loop ends.
            parent->m_Colour = Black;
            grand->m_Colour = Red;
            rotateRight(grand);
        }
        else
        {
            Node* uncle = grand->m_pLeft;
            if (uncle && uncle->m_Colour == Red)
            {
                parent->m_Colour = Black;
                uncle->m_Colour = Black;
                grand->m_Colour = Red;
                node = grand;
                continue;
            }
            if (node == parent->m_pLeft)
            {
                node = parent;
                rotateRight(node);
                parent = node->m_pParent;
            }
            parent->m_Colour = Black;
            grand->m_Colour = Red;
            rotateLeft(grand);
        }
    }
    // The recolour case can leave the root red. Making it black adds one to every path, so the
    // balance is unchanged.
    m_pRoot->m_Colour = Black;
}

} // namespace Zel
