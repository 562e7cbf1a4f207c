#pragma once
// The Wardshell card's side of its file system: access bytes as (mode, reference) pairs, DF names
// (item 84), the FCP it answers to every select, the create templates it accepts, selection by
// DF name and the deletion of the selected file or directory with all it holds.
//
// Access pairs: an EF has four, read, update, (unused), delete; a DF has six, create in it, delete
// it, then four the card keeps without using. The second byte of a pair is the reference of the
// PIN that must be verified: 00 free, FF never.
#include <cstdint>
#include <map>
#include <optional>

#include "sim/file_system.h"

namespace zvsim {

constexpr std::size_t kWardshellEfAccessLength = 8;
constexpr std::size_t kWardshellDfAccessLength = 12;
constexpr std::size_t kWardshellNameLength = 16;

// What a create template asks for besides the file itself.
struct WardshellFileSpec {
    FileSpec file;
    std::optional<bytes> name;  // 16 bytes, DFs only
};

class WardshellFileSystem : public IsoFileSystem {
public:
    WardshellFileSystem(std::uint32_t totalMemory, const SecurityState& security);

    bool mayRead(const IsoFile& file) const override;
    bool mayWrite(const IsoFile& file) const override;  // an EF's update, a DF's create
    bool mayDelete(const IsoFile& file) const;

    // 62 { 82 descriptor, 83 fid, [84 name], [80 size], 87 descriptor, 8A life cycle, 86 access }.
    bytes fcp(const IsoFile& file) const;
    // 62 81 L (or 62 L) { 8A 01 xx, 83 02 fid, 80 02 size, [84 10 name], 86 access }: an EF for
    // descriptor 01 (eight access bytes, a size), a DF for 38 (twelve access bytes, size 0 if
    // given). Every length is checked; anything else is 6A80.
    WardshellFileSpec parseTemplate(std::uint8_t descriptor, const bytes& fileTemplate) const;

    // CREATE FILE in the current DF with its DF name. A DF that does not fit answers 6A80, a name
    // that another DF has 6A89.
    void createNamed(const WardshellFileSpec& wanted);
    // SELECT by DF name: the DF of the whole card that carries it (6A82 when none does).
    const IsoFile& selectByName(const bytes& name);
    // DELETE FILE of the selected EF (directory false) or DF (true), with everything below it;
    // the parent DF becomes current.
    void deleteCurrent(bool directory);

    const bytes* nameOf(const IsoFile& file) const;
    void setName(const IsoFile& file, const bytes& name);
    // Named DFs by path, for the state file.
    std::vector<std::pair<IsoPath, bytes>> names() const;
    void replaceNames(const std::vector<std::pair<IsoPath, bytes>>& names);

private:
    std::uint8_t reference(const IsoFile& file, std::size_t pair) const;
    void removeTree(const IsoPath& path);

    std::map<const IsoFile*, bytes> names_;
    bool internal_ = false;  // the card's own removals inside a deleted DF
};

}  // namespace zvsim
