/*
 * These methods keep session keys in numbered slots, with one saved copy of the whole set. Every
 * path that drops or replaces a key wipes its bytes first, including the destructor and the
 * argument of keySet.
 */
#include "token/apppack/pack_common.h"

namespace vuvozez {

void CPackCommon::wipeAll(std::vector<bytes>& slots) {
    for (bytes& key : slots) wipe(key);
    slots.clear();
}

CPackCommon::~CPackCommon() {
    wipeAll(keys_);
    wipeAll(saved_);
}

// Both an index past the end and an empty slot raise 0x6900, so a slot left empty by resizing
// counts as unset.
bytes CPackCommon::keyGet(unsigned long index) {
    if (index >= keys_.size() || keys_[index].empty())
        ExternalRaise(0x6900, L"../token/apppack/pack_common.cpp", __LINE__);
    return keys_[index];
}

void CPackCommon::keyClear() { wipeAll(keys_); }

void CPackCommon::keySet(unsigned long index, bytes key) {
    // Growing fills the gap with empty slots. For example, keySet(4, k) on no slots gives five
    // slots, with 0 to 3 empty.
    if (index >= keys_.size()) keys_.resize(index + 1);
    wipe(keys_[index]);
    keys_[index] = key;
    // The by-value argument is wiped once it has been copied into the slot.
    wipe(key);
}

void CPackCommon::keySave() {
    wipeAll(saved_);
    // After a save the working slots are empty, so keyGet raises until keySet or keyRestore.
    saved_ = keys_;
    wipeAll(keys_);
}

// The saved copy is not needed once restored, so it is wiped.
void CPackCommon::keyRestore() {
    wipeAll(keys_);
    keys_ = saved_;
    wipeAll(saved_);
}

}  // namespace vuvozez
