// CComponentHolder: the second base of every component (and a standalone helper) through
// which a component creates the components it uses and gives them back.
//
// Its table holds only the deleting destructor: IComponent::Release destroys the whole
// component through it. Kept children (smart pointers owned by the holder, in a map and a
// list) are given back by ReleaseAllInMap when the component is uninitialised and by the
// destructor. The creation and release of children by identifier, and the kept collections,
// come with the factory's smart pointer; until then the holder keeps nothing and both
// release operations have nothing to do.
//
// A holder is used on the thread of its owner.
#pragma once

class CComponentHolder {
public:
    CComponentHolder();

    // ReleaseAllInList, then ReleaseAllInMap; frees both collections.
    virtual ~CComponentHolder();

    CComponentHolder(const CComponentHolder&) = delete;
    CComponentHolder& operator=(const CComponentHolder&) = delete;

    // Gives back every child kept in the map, then empties the map.
    void ReleaseAllInMap();

    // Gives back every child kept in the list.
    void ReleaseAllInList();
};
