// The solver's name tree: a red-black tree from bone names to segments.
#pragma once

#include <cstdint>

#include "EngineString.h"
#include "PointerArray.h"

namespace Zel
{

class Segment;

class ZelRedBlackTree
{
public:
    enum : uint32_t
    {
        Red = 0,
        Black = 1
    };

    struct Node
    {
        EngineString m_Key;
        Segment* m_pValue = nullptr; // not owned
        uint32_t m_Colour = Red;
        Node* m_pLeft = nullptr;
        Node* m_pRight = nullptr;
        Node* m_pParent = nullptr;
    };

    ZelRedBlackTree() = default;
    ZelRedBlackTree(const ZelRedBlackTree&) = delete;
    ZelRedBlackTree& operator=(const ZelRedBlackTree&) = delete;
    ~ZelRedBlackTree() { clear(); }

    // Links a node made with new whose key and value the caller has filled; the tree then owns
    // it. A key already present is refused: false, and the node stays the caller's.
    bool insert(Node* node);

    // The node whose key equals key (compared as signed chars), or null.
    Node* find(const char* key) const;

    // Deletes every node; the tree can be filled again.
    void clear();

    const Node* root() const { return m_pRoot; }
    uint32_t count() const { return m_Nodes.count(); }

private:
    void rotateLeft(Node* x);
    void rotateRight(Node* x);
    void fixAfterInsert(Node* node);

    Node* m_pRoot = nullptr;
    PointerArray<Node> m_Nodes; // every node in insertion order; owns them
};

} // namespace Zel
