#pragma once
// Lookups on the in-memory file table of the families whose cards keep flat object lists
// (GOST, DataStore): the component turns the objects into entries that carry an absolute path.

#include <algorithm>

#include "token/vuvozez.h"

namespace vuvozez {

const unsigned short kTableRoot = 0x3F00;

// The path made absolute: 3F00 in front when it is empty or starts elsewhere.
inline path_t TableAbsolute(path_t path) {
    if (path.empty() || path.front() != kTableRoot) path.insert(path.begin(), kTableRoot);
    return path;
}

// The first entry with exactly this path, or null.
template <class Entry>
const Entry* TableFind(const std::vector<Entry>& table, const path_t& path) {
    for (const Entry& entry : table)
        if (entry.path == path) return &entry;
    return nullptr;
}

// The last identifiers, in table order, of the entries of this type directly below parent.
template <class Entry>
std::vector<unsigned short> TableChildren(const std::vector<Entry>& table, const path_t& parent, unsigned char type) {
    std::vector<unsigned short> ids;
    for (const Entry& entry : table) {
        if (entry.info.type != type || entry.path.size() != parent.size() + 1) continue;
        if (std::equal(parent.begin(), parent.end(), entry.path.begin())) ids.push_back(entry.path.back());
    }
    return ids;
}

// Erases the first entry with this path; false when there is none.
template <class Entry>
bool TableErase(std::vector<Entry>& table, const path_t& path) {
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->path == path) {
            table.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace vuvozez
