#pragma once
// The PRO card's side of its file system: the two create template forms its card OS accepts, the
// FCI it answers to a select in the model's form, and its access byte lengths. Everything else
// (tree, selection, reading, updating, access checks, memory) is the ISO file system's.
#include <cstdint>

#include "sim/file_system.h"
#include "sim/pro/pro_model.h"

namespace zvsim {

constexpr std::size_t kProEfAccessLength = 7;  // the read byte and six write bytes
constexpr std::size_t kProDfAccessLength = 8;  // the first governs creating and deleting in it

class ProFileSystem : public IsoFileSystem {
public:
    // One listing entry: 6F 04 86 02 fidH fidL.
    static constexpr std::size_t kListingEntrySize = 6;

    ProFileSystem(ProTemplateForm form, std::uint32_t totalMemory, const SecurityState& security);

    ProTemplateForm form() const { return form_; }
    // The FCI the card answers to a select: 6F { 82, 85, 83, size, 86 } in the model's form.
    bytes fci(const IsoFile& file) const;
    // Reads a create template of the model's form. Every length is checked against the template;
    // anything that does not fit the form is 6A80.
    FileSpec parseTemplate(const bytes& fileTemplate) const;

private:
    ProTemplateForm form_;
};

}  // namespace zvsim
