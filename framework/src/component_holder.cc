#include "framework/component_holder.h"

CComponentHolder::CComponentHolder() = default;

CComponentHolder::~CComponentHolder() {
    ReleaseAllInList();
    ReleaseAllInMap();
}

void CComponentHolder::ReleaseAllInMap() {}

void CComponentHolder::ReleaseAllInList() {}
