#include "tools/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "core/exception.h"
#include "host/codes.h"
#include "host/models.h"
#include "host/module.h"
#include "host/record.h"
#include "host/session.h"
#include "sim/apdu.h"
#include "sim/registry.h"
#include "token/conv.h"
#include "token/secret.h"
#include "tools/host_connection.h"
#include "tools/key_commands.h"
#include "tools/model_names.h"
#include "tools/serve.h"
#include "tools/target.h"
#include "tools/token_view.h"
#include "tools/transfer.h"
#include "tools/virtual_token.h"

#ifdef ZVTOOL_HAVE_PCSC
#include "host/pcsc_transport.h"
#endif

namespace zvtool {

namespace {

using zvhost::bytes;

// The largest length of one host read or write.
constexpr std::size_t kMostTransfer = 65534;
// Container files have 16-bit sizes.
constexpr std::size_t kMostFileSize = 0xFFFF;
// The most bytes a token label holds, in any family.
constexpr std::size_t kLabelBytes = 32;
constexpr unsigned kSecurityStatusNotSatisfied = 0x6982;

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

// Names of the container files, after the module's size settings.
const char* containerFileName(unsigned number) {
    static const char* const kNames[] = {"masks",    "primary", "header",           "masks2",
                                         "primary2", "name",    "default container"};
    return number >= 1 && number <= 7 ? kNames[number - 1] : "";
}

std::string accessText(unsigned char access) {
    if (access == 0) return "free";
    if (access == 0xFF) return "never";
    char text[16];
    std::snprintf(text, sizeof text, "PIN %02X", access);
    return text;
}

// At most kMostFileSize bytes: more is refused while reading.
bytes readData(std::FILE* in, const std::string& what) {
    bytes data;
    std::uint8_t buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (data.size() + got > kMostFileSize)
            throw Failure(what + " holds more than " + std::to_string(kMostFileSize) +
                          " bytes, more than a container file can");
        data.insert(data.end(), buffer, buffer + got);
    }
    if (std::ferror(in)) throw Failure("cannot read " + what + ": " + std::strerror(errno));
    return data;
}

bytes readFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw Failure("cannot open " + path + ": " + std::strerror(errno));
    try {
        bytes data = readData(file, path);
        std::fclose(file);
        return data;
    } catch (...) {
        std::fclose(file);
        throw;
    }
}

bool isTerminal(std::FILE* stream) {
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd);
}

bool haveTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void hexDump(std::FILE* out, const bytes& data) {
    for (std::size_t row = 0; row < data.size(); row += 16) {
        std::fprintf(out, "%04zX ", row);
        std::string text;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < data.size()) {
                std::fprintf(out, " %02X", data[i]);
                text.push_back(data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.');
            } else {
                std::fprintf(out, "   ");
            }
        }
        std::fprintf(out, "  %s\n", text.c_str());
    }
}

// A token library failure in words; a security-status refusal says that the PIN is needed.
std::string tokenLibraryFailure(const vuvozez::CAException& e, const std::string& loginHint) {
    if ((e.rawCode() & 0xFFFF) == kSecurityStatusNotSatisfied)
        return "the token refuses this without the user PIN (token library: " + describeTokenCode(e.rawCode()) + "); " +
               loginHint;
    return "token library: " + describeTokenCode(e.rawCode());
}

// Whether this run writes, so logs in unless --no-login: the command's own mark; label only
// when it is given a TEXT.
bool writesNow(const CommandSpec& wanted, const Options& options) {
    if (!wanted.writes) return false;
    if (std::string(wanted.name) == "label") return !options.arguments.empty();
    return true;
}

std::string loginHint(const CommandSpec& wanted, const Options& options) {
    if (options.noLogin) return "leave out --no-login, so that zvtool logs in first";
    if (writesNow(wanted, options) || options.login) return "check that the user PIN is the token's";
    return "log in first with --login";
}

// ---------------------------------------------------------------------------------------------
// Commands without a token.

int listModels(Invocation& invocation) {
    const zvhost::Module& module = loadModule(invocation.modulePath);
    std::FILE* out = invocation.out;
    int failures = 0;
    for (const zvhost::ModelInfo& model : zvhost::kModels) {
        std::fprintf(out, "%-10s %-22s %-36s", shortName(model).c_str(), model.uiName, model.handleFunction);
        try {
            const zvhost::Handle handle = module.handle(model.handleFunction);
            std::fprintf(out, " record {%llu, %llu}", static_cast<unsigned long long>(handle.size()),
                         static_cast<unsigned long long>(handle.count()));
        } catch (const std::exception& e) {
            std::fprintf(out, " missing (%s)", e.what());
            ++failures;
        }
        std::fprintf(out, "\n           prefix %s_  ATR %s%s\n", model.uniqueIdPrefix,
                     zvsim::toHex(model.atr()).c_str(), hasVirtualToken(model) ? "  (virtual token)" : "");
    }
    return failures ? kExitFailure : kExitOk;
}

int listReaders(Invocation& invocation) {
#ifdef ZVTOOL_HAVE_PCSC
    std::FILE* out = invocation.out;
    const std::vector<zvhost::ReaderState> states = openPcsc()->states();
    if (states.empty()) {
        std::fprintf(out, "no PC/SC readers\n");
        return kExitOk;
    }
    for (std::size_t i = 0; i < states.size(); ++i) {
        const zvhost::ReaderState& state = states[i];
        std::fprintf(out, "%zu: %s\n", i, state.name.c_str());
        if (!state.cardPresent) {
            std::fprintf(out, "   no card\n");
            continue;
        }
        const zvhost::ModelInfo* model = modelFromAtr(state.atr);
        std::fprintf(out, "   card present%s%s\n   ATR %s\n   model %s\n", state.exclusive ? ", in exclusive use" : "",
                     state.mute ? ", mute" : "", zvsim::toHex(state.atr).c_str(),
                     model ? (shortName(*model) + " (" + model->uiName + ")").c_str() : "unknown token type");
    }
    return kExitOk;
#else
    (void)invocation;
    throw Failure("this zvtool was built without PC/SC (pcsc-lite was missing)");
#endif
}

// Every virtual card of the registry, fresh: the unique identifier through the module, the applet
// and the free memory through the token library.
int listVirtualTokens(Invocation& invocation) {
    const zvhost::Module& module = loadModule(invocation.modulePath);
    std::FILE* out = invocation.out;
    int failures = 0;
    std::fprintf(out, "%-12s %-16s %-28s %-10s %s\n", "MODEL", "APPLETS", "UNIQUE ID", "APPLET", "FREE MEMORY");
    for (const zvsim::VirtualCardRow& row : zvsim::virtualCards()) {
        const zvhost::ModelInfo* model = zvhost::findModel(row.handleFunction);
        const std::string name = model ? shortName(*model) : row.handleFunction;
        std::string uniqueId, applet = "none", memory = "-";
        try {
            std::unique_ptr<zvsim::Token> card = row.fresh({});
            zvhost::VirtualTokenTransport transport(*card);
            zvhost::Session session(module.handle(row.handleFunction));
            std::uint32_t code = session.registerContext();
            if (code == 0) code = session.connect(transport);
            if (code == 0) code = session.uniqueId(uniqueId);
            if (code != 0) uniqueId = std::string("(") + zvhost::superrName(code) + ")";
            TokenView view(transport, model ? model->atr() : zvhost::bytes{});
            const unsigned short chosen = view.chooseApplet();
            applet = appletName(chosen);
            if (chosen != 0) memory = std::to_string(view.token().info()->memoryFree()) + " bytes";
            if (code != 0 || chosen == 0) ++failures;
        } catch (const vuvozez::CAException& e) {
            memory = "token library: " + describeTokenCode(e.rawCode());
            ++failures;
        } catch (const std::exception& e) {
            memory = e.what();
            ++failures;
        }
        std::fprintf(out, "%-12s %-16s %-28s %-10s %s\n", name.c_str(), row.applets, uniqueId.c_str(), applet.c_str(),
                     memory.c_str());
    }
    return failures ? kExitFailure : kExitOk;
}

// ---------------------------------------------------------------------------------------------
// Commands on a token.

void printTokenItem(std::FILE* out, const char* name, const std::function<std::string()>& value) {
    std::string text;
    try {
        text = value();
    } catch (const vuvozez::CAException& e) {
        text = "not available: " + describeTokenCode(e.rawCode());
    }
    std::fprintf(out, "%-14s %s\n", name, text.c_str());
}

int showInfo(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    Target& target = *invocation.target;
    std::FILE* out = invocation.out;
    const zvhost::ModelInfo& model = target.model();
    std::fprintf(out, "%-14s %s (%s)\n", "model", model.uiName, shortName(model).c_str());
    std::fprintf(out, "%-14s %s\n", "ATR", zvsim::toHex(target.atr()).c_str());

    host.step(zvhost::READER_FUN_UNIQUE_GET);
    std::string uniqueId;
    const std::uint32_t uniqueCode = host.session().uniqueId(uniqueId);
    std::fprintf(out, "%-14s %s\n", "unique id",
                 uniqueCode == 0
                     ? uniqueId.c_str()
                     : ("not available: " + hostFailureText(uniqueCode, target.trace().lastStatus(), "")).c_str());

    target.note("token library: applet probe, token information and PIN state");
    TokenView& view = invocation.view();
    std::fprintf(out, "%-14s %s (0x%04X)\n", "applet", appletName(view.applet()), view.applet());
    vuvozez::IToken& token = view.token();
    printTokenItem(out, "version", [&] { return zvsim::toHex(token.info()->version(1)); });
    printTokenItem(out, "memory free", [&] { return std::to_string(token.info()->memoryFree()) + " bytes"; });
    printTokenItem(out, "memory total", [&] {
        const std::uint32_t total = token.info()->memoryTotal();
        return total == 0xFFFFFFFFu ? std::string("not reported") : std::to_string(total) + " bytes";
    });
    printTokenItem(out, "FIPS mode", [&] { return std::string(token.info()->isFips() ? "yes" : "no"); });

    const PinLimits limits = host.pinLimits();
    if (limits.known)
        std::fprintf(out, "%-14s %llu to %llu characters\n", "PIN length",
                     static_cast<unsigned long long>(limits.shortest), static_cast<unsigned long long>(limits.longest));
    printTokenItem(out, "PIN tries", [&] {
        const PinState state = readUserPinState(token);
        if (state.triesLeft == 0xFF) return std::string("unknown");
        if (state.blocked())
            return std::string("none left: the PIN is blocked; the token's administrator must unblock it");
        std::string text = std::to_string(state.triesLeft);
        if (state.triesMax != 0xFF) text += " of " + std::to_string(state.triesMax);
        text += state.triesLeft == 1 ? " left: the next wrong PIN blocks the token" : " left";
        return text;
    });
    if (uniqueCode != 0) throw Failure(hostFailureText(uniqueCode, target.trace().lastStatus(), ""));
    return kExitOk;
}

int listFolders(Invocation& invocation) {
    const Options& options = invocation.options;
    Target& target = *invocation.target;
    std::FILE* out = invocation.out;
    vuvozez::IToken& token = invocation.view().token();
    if (options.arguments.empty()) {
        target.note("token library: container folders");
        const std::vector<std::uint16_t> folders = listContainerFolders(token);
        if (folders.empty()) std::fprintf(out, "no container folders\n");
        for (std::uint16_t folder : folders) std::fprintf(out, "%s\n", hex16(folder).c_str());
        return kExitOk;
    }
    const unsigned short folder = parseFolderName(options.arguments[0]);
    target.note("token library: files of folder " + hex16(folder));
    std::vector<ContainerFile> files;
    try {
        files = listContainerFiles(token, folder);
    } catch (const vuvozez::IException& e) {
        if (e.code() == 0x6A82) throw Failure("there is no container folder " + hex16(folder));
        throw;
    }
    if (files.empty()) std::fprintf(out, "no files in %s\n", hex16(folder).c_str());
    for (const ContainerFile& file : files) {
        const bool containerFile = (file.fid & 0xFFF8) == 0xF000 && (file.fid & 0x7) != 0;
        std::string number = containerFile ? std::to_string(file.fid & 0x7) : "-";
        if (!file.infoRead) {
            std::fprintf(out, "%s  %s  (attributes not readable)\n", number.c_str(), hex16(file.fid).c_str());
            continue;
        }
        std::fprintf(out, "%s  %s  %5u bytes  read %-6s  write %-6s  %s\n", number.c_str(), hex16(file.fid).c_str(),
                     static_cast<unsigned>(file.info.size), accessText(file.info.readAccess).c_str(),
                     accessText(file.info.writeAccess).c_str(), containerFile ? containerFileName(file.fid & 0x7) : "");
    }
    return kExitOk;
}

// File contents stay out of the trace while a host read or write runs (unless --trace-data).
class FileDataScope {
public:
    explicit FileDataScope(Target& target) : target_(target) { target_.trace().setFileData(true); }
    ~FileDataScope() { target_.trace().setFileData(false); }

private:
    Target& target_;
};

int catFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const std::string folder = invocation.options.arguments[0];
    const unsigned number = parseFileNumber(invocation.options.arguments[1]);
    host.openFolder(folder, false);
    host.openFile(number, false);
    const std::uint64_t size = host.length();
    bytes content;
    std::uint32_t failure = 0;
    {
        FileDataScope hidden(*invocation.target);
        while (content.size() < size) {
            const std::uint64_t chunk = std::min<std::uint64_t>(kMostTransfer, size - content.size());
            host.step(zvhost::READER_FUN_READ, std::to_string(chunk) + " bytes at " + std::to_string(content.size()));
            bytes part;
            failure = host.session().read(content.size(), chunk, part);
            content.insert(content.end(), part.begin(), part.end());
            if (failure != 0) break;
        }
    }
    if (invocation.options.hexDump)
        hexDump(invocation.out, content);
    else
        std::fwrite(content.data(), 1, content.size(), invocation.out);
    host.expectSuccess(failure, zvhost::READER_FUN_READ);
    return kExitOk;
}

// Writes data at offset in pieces a host write takes.
void writeAt(HostConnection& host, std::size_t offset, const bytes& data) {
    for (std::size_t done = 0; done < data.size(); done += kMostTransfer) {
        const std::size_t chunk = std::min(kMostTransfer, data.size() - done);
        host.step(zvhost::READER_FUN_WRITE, std::to_string(chunk) + " bytes at " + std::to_string(offset + done));
        const bytes part(data.begin() + static_cast<long>(done), data.begin() + static_cast<long>(done + chunk));
        host.expectSuccess(host.session().write(offset + done, part), zvhost::READER_FUN_WRITE);
    }
}

// Takes back what a failed put created: the file, or the folder with everything in it.
std::string undoPut(Invocation& invocation, const std::string& folder, unsigned number, bool createdFolder,
                    bool createdFile) {
    HostConnection& host = *invocation.host;
    const std::string file = folder + "/" + std::to_string(number);
    try {
        if (createdFolder) {
            invocation.target->note("token library: removing the folder " + folder + " that this put created");
            removeContainerFolder(invocation.view().token(), parseFolderName(folder));
            return "; removed the folder " + folder + " that it had created";
        }
        if (createdFile) {
            host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number) + " (undo)");
            host.expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
            return "; removed the file " + file + " that it had created";
        }
    } catch (const vuvozez::CAException& e) {
        return "; could not remove the " + (createdFolder ? "folder " + folder : "file " + file) +
               " that it had created: token library: " + describeTokenCode(e.rawCode());
    } catch (const std::exception& e) {
        return "; could not remove the " + (createdFolder ? "folder " + folder : "file " + file) +
               " that it had created: " + e.what();
    }
    return "";
}

int putFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const Options& options = invocation.options;
    const std::string folder = options.arguments[0];
    const unsigned number = parseFileNumber(options.arguments[1]);
    const bytes& data = invocation.putData;
    const std::size_t offset = options.offset.value_or(0);

    // Folder and file are opened as they are, and created only when missing, so that a put that
    // fails afterwards knows what it has to take back.
    bool createdFolder = false, createdFile = false;
    host.step(zvhost::READER_FUN_FOLDER_OPEN, folder);
    std::uint32_t code = host.session().openFolder(folder, false);
    if (code == zvhost::SUPERR_NO_FOLDER) {
        host.openFolder(folder, true);
        createdFolder = true;
    } else {
        host.expectSuccess(code, zvhost::READER_FUN_FOLDER_OPEN);
    }
    std::uint64_t size = 0;
    try {
        host.step(zvhost::READER_FUN_OPEN, "file " + std::to_string(number));
        code = host.session().openFile(number, false);
        if (code == zvhost::SUPERR_FILE_NOT_FOUND) {
            host.openFile(number, true);
            createdFile = true;
        } else {
            host.expectSuccess(code, zvhost::READER_FUN_OPEN);
        }
        size = host.length();
        const std::size_t end = offset + data.size();
        FileDataScope hidden(*invocation.target);
        if (end > size) {
            host.step(zvhost::READER_FUN_CHSIZE, std::to_string(end));
            std::uint64_t resulting = 0;
            host.expectSuccess(host.session().chsize(end, &resulting), zvhost::READER_FUN_CHSIZE);
            size = resulting;
        }
        writeAt(host, offset, data);
        // Files never shrink: without --offset the rest of the file is zeroed, so that it holds the
        // new data and nothing of the old.
        if (!options.offset && size > end) writeAt(host, end, bytes(static_cast<std::size_t>(size - end), 0));
    } catch (const Failure& e) {
        throw Failure(e.what() + undoPut(invocation, folder, number, createdFolder, createdFile));
    } catch (const vuvozez::CAException& e) {
        throw Failure(tokenLibraryFailure(e, loginHint(*findCommand("put"), options)) +
                      undoPut(invocation, folder, number, createdFolder, createdFile));
    }
    const std::string file = folder + "/" + std::to_string(number);
    std::string note;
    if (options.offset) {
        note = "wrote " + std::to_string(data.size()) + " bytes at offset " + std::to_string(offset) + " of " + file +
               "; the file holds " + std::to_string(size) + " bytes";
    } else {
        note = "wrote " + std::to_string(data.size()) + " bytes to " + file + "; the file holds " +
               std::to_string(size) + " bytes";
        if (size > data.size()) note += ", the other " + std::to_string(size - data.size()) + " are zero";
    }
    if (createdFolder) note += " (the folder " + folder + " is new)";
    invocation.notes.push_back(note);
    return kExitOk;
}

int removeFile(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const std::string folder = invocation.options.arguments[0];
    const unsigned number = parseFileNumber(invocation.options.arguments[1]);
    host.openFolder(folder, false);
    host.step(zvhost::READER_FUN_UNLINK, "file " + std::to_string(number));
    host.expectSuccess(host.session().unlink(number), zvhost::READER_FUN_UNLINK);
    invocation.notes.push_back("removed " + folder + "/" + std::to_string(number));
    return kExitOk;
}

// Asks on the terminal; true for an answer that starts with y.
bool confirm(const std::string& question) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::FILE* terminal = ::fdopen(fd, "r+");
    if (!terminal) {
        ::close(fd);
        return false;
    }
    std::fprintf(terminal, "%s [y/N] ", question.c_str());
    std::fflush(terminal);
    char answer[16] = {};
    const bool yes = std::fgets(answer, sizeof answer, terminal) && (answer[0] == 'y' || answer[0] == 'Y');
    std::fclose(terminal);
    return yes;
}

int removeFolder(Invocation& invocation) {
    const std::string name = invocation.options.arguments[0];
    const unsigned short folder = parseFolderName(name);
    vuvozez::IToken& token = invocation.view().token();
    std::vector<ContainerFile> files;
    try {
        files = listContainerFiles(token, folder);
    } catch (const vuvozez::IException& e) {
        if (e.code() == 0x6A82) throw Failure("there is no container folder " + hex16(folder));
        throw;
    }
    const std::string what = "the folder " + hex16(folder) + " and its " + std::to_string(files.size()) +
                             (files.size() == 1 ? " file" : " files");
    if (!invocation.options.yes && !confirm("Remove " + what + "?")) {
        std::fprintf(invocation.streams.err, "zvtool: nothing removed\n");
        return kExitFailure;
    }
    invocation.target->note("token library: removing the folder " + hex16(folder));
    removeContainerFolder(token, folder);
    invocation.notes.push_back("removed " + what);
    return kExitOk;
}

int loginOnly(Invocation& invocation) {
    invocation.notes.push_back("PIN accepted; " + triesText(invocation.host->lastTries()));
    return kExitOk;
}

int logout(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    host.step(zvhost::READER_FUN_LOGOUT);
    host.expectSuccess(host.session().logout(), zvhost::READER_FUN_LOGOUT);
    invocation.notes.push_back("logged out");
    return kExitOk;
}

// The session is already logged in with the current PIN.
int changePin(Invocation& invocation) {
    HostConnection& host = *invocation.host;
    const Secret fresh = invocation.pins->readNew("New PIN: ");
    host.checkPinLength(fresh, "the new PIN");
    host.step(zvhost::READER_FUN_PASSWD_CHANGE);
    host.expectSuccess(host.session().passwdChange(fresh.value()), zvhost::READER_FUN_PASSWD_CHANGE);
    invocation.notes.push_back("PIN changed");
    return kExitOk;
}

// The label TEXT in a family's encoding: the terminal's character set as it is (2), or UTF-8 (3).
bytes labelBytes(const std::string& text, int encoding) {
    try {
        const vuvozez::bytes converted = vuvozez::IConvert::string_to_bytes(text, encoding);
        return bytes(converted.begin(), converted.end());
    } catch (const vuvozez::CAException&) {
        throw Failure("the label is not text in the terminal's character set");
    }
}

// A label TEXT that no family could keep is refused before anything is sent.
void checkLabelText(const std::string& text) {
    const std::size_t shortest =
        std::min(labelBytes(text, vuvozez::ENCODING_MULTIBYTE).size(), labelBytes(text, vuvozez::ENCODING_UTF8).size());
    if (shortest > kLabelBytes)
        throw Failure("the label has " + std::to_string(shortest) + " bytes; a token label holds at most " +
                      std::to_string(kLabelBytes));
}

int label(Invocation& invocation) {
    const Options& options = invocation.options;
    vuvozez::IAppLabel* component = invocation.view().token().label();
    const int encoding = component->encoding();
    if (!options.arguments.empty()) {
        const bytes text = labelBytes(options.arguments[0], encoding);
        if (text.size() > kLabelBytes)
            throw Failure("the label has " + std::to_string(text.size()) + " bytes in this token's encoding (" +
                          (encoding == vuvozez::ENCODING_UTF8 ? "UTF-8" : "the terminal's character set") +
                          "); a token label holds at most " + std::to_string(kLabelBytes));
        invocation.target->note("token library: label write");
        component->write(vuvozez::bytes(text.begin(), text.end()));
        invocation.notes.push_back("label written");
        return kExitOk;
    }
    invocation.target->note("token library: label read");
    vuvozez::bytes raw = component->read();
    if (options.hexDump) {
        hexDump(invocation.out, bytes(raw.begin(), raw.end()));
        return kExitOk;
    }
    while (!raw.empty() && raw.back() == 0) raw.pop_back();
    std::string text;
    try {
        text = vuvozez::IConvert::bytes_to_string(raw, encoding);
    } catch (const vuvozez::CAException&) {
        text = "(not text: " + zvsim::toHex(bytes(raw.begin(), raw.end())) + ")";
    }
    std::fprintf(invocation.out, "%s\n", text.c_str());
    return kExitOk;
}

// A command on a token: its data and PIN are read and checked, the token opened (a virtual
// token's state file locked and checked for writing), the context connected, the command run,
// and the token's state saved before anything that reports success is printed.
int onToken(const CommandSpec& wanted, Invocation& invocation) {
    const Options& options = invocation.options;
    const Streams& streams = invocation.streams;
    const std::string name = wanted.name;

    // put's data is read before the token is touched, so that a failure to read it changes nothing.
    if (name == "put") {
        if (options.arguments.size() == 3 && options.arguments[2] != "-") {
            invocation.putData = readFile(options.arguments[2]);
        } else {
            if (options.arguments.size() == 2 && isTerminal(streams.in))
                throw UsageError(
                    "put reads its data from a FILE, or from standard input when it is not a terminal; "
                    "give a FILE, or '-' to type the data");
            invocation.putData = readData(streams.in, "standard input");
        }
        if (options.offset.value_or(0) + invocation.putData.size() > kMostFileSize)
            throw Failure("the data would end at byte " +
                          std::to_string(options.offset.value_or(0) + invocation.putData.size()) +
                          "; a container file holds at most " + std::to_string(kMostFileSize) + " bytes");
    }
    if (name == "label" && !options.arguments.empty()) checkLabelText(options.arguments[0]);
    if (name == "decrypt") {
        if (options.arguments.size() == 2 && options.arguments[1] != "-") {
            invocation.putData = readFile(options.arguments[1]);
        } else {
            if (options.arguments.size() == 1 && isTerminal(streams.in))
                throw UsageError(
                    "decrypt reads the ciphertext from a FILE, or from standard input when it is not a terminal");
            invocation.putData = readData(streams.in, "standard input");
        }
        if (invocation.putData.empty()) throw Failure("there is no ciphertext to decrypt");
    }
    if (name == "rmdir" && !options.yes && !haveTerminal())
        throw UsageError(
            "rmdir asks before it removes, and there is no terminal to ask on; give --yes to remove without asking");

    Target target(options, streams.err);
    invocation.target = &target;
    const std::string hint = loginHint(wanted, options);

    int status = kExitFailure;
    std::string failure;
    try {
        PinSource pins(options.pinStdin, streams.in);
        invocation.pins = &pins;
        Secret pin;
        if (wanted.needs == Needs::Virtual) {
            // The card itself is changed; nothing is sent to it.
            status = wanted.run(invocation);
            target.save();
            invocation.flushResults();
            for (const std::string& note : invocation.notes) std::fprintf(streams.err, "%s\n", note.c_str());
            return status;
        }
        const bool needsPin =
            options.login || name == "login" || name == "passwd" || (writesNow(wanted, options) && !options.noLogin);
        if (needsPin) pin = pins.read(name == "passwd" ? "Current PIN: " : "PIN: ");
        // decrypt logs in through the token library's PIN component, whose session (and secure
        // messaging keys on a FIPS token) the key component then uses.
        const bool tokenLogin = needsPin && name == "decrypt";

        HostConnection host(loadModule(invocation.modulePath), target, hint);
        invocation.host = &host;
        if (needsPin) host.checkPinLength(pin, name == "passwd" ? "the current PIN" : "the PIN");
        host.connect();
        // The token library's applet probe comes before the login: selecting an applet may end a
        // login on some cards.
        if (name == "rmdir" || name == "label" || name == "ls" || name == "info" || tokenLogin) invocation.view();
        if (tokenLogin) {
            target.note("token library: login");
            vuvozez::IAppPin* component = invocation.view().token().pin();
            component->select(component->pathUser());
            const vuvozez::SecretBytes encoded = vuvozez::IConvert::string_to_bytes(pin.value(), component->encoding());
            component->login(encoded);
        } else if (needsPin) {
            host.login(pin);
        }
        pin.wipe();
        status = wanted.run(invocation);
    } catch (const vuvozez::CAException& e) {
        failure = tokenLibraryFailure(e, hint);
    } catch (const UsageError&) {
        target.save();
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the token library failed without a code (an answer of the token it could not read)";
    }
    // The token keeps what the card did, also when the command failed part-way; success is told
    // only once it is saved.
    try {
        target.save();
    } catch (const std::exception& e) {
        invocation.flushResults();
        if (!failure.empty()) std::fprintf(streams.err, "zvtool: %s: %s\n", name.c_str(), failure.c_str());
        throw;
    }
    invocation.flushResults();
    if (!failure.empty()) throw Failure(failure);
    for (const std::string& note : invocation.notes) std::fprintf(streams.err, "%s\n", note.c_str());
    return status;
}

int onNothing(const CommandSpec& wanted, Invocation& invocation) {
    const int status = wanted.run(invocation);
    invocation.flushResults();
    for (const std::string& note : invocation.notes) std::fprintf(invocation.streams.err, "%s\n", note.c_str());
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The command table.

const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table = {
        {"models", "models", "the token models the module serves", 0, 0, Needs::Nothing, false, listModels},
        {"readers", "readers", "(or -l) the PC/SC readers, with card presence, ATR and model", 0, 0, Needs::Nothing,
         false, listReaders},
        {"virtuals", "virtuals",
         "each virtual token of this build, fresh: model, applet set, unique id,\napplet and free memory", 0, 0,
         Needs::Nothing, false, listVirtualTokens},
        {"info", "info", "model, applet, unique id, memory, version, FIPS mode, PIN tries", 0, 0, Needs::Token, false,
         showInfo},
        {"ls", "ls [FOLDER]", "container folders; with FOLDER its files and sizes", 0, 1, Needs::Token, false,
         listFolders},
        {"cat", "cat FOLDER N", "write container file N of FOLDER to standard output", 2, 2, Needs::Token, false,
         catFile},
        {"put", "put FOLDER N [FILE|-]",
         "write FILE ('-' or nothing: standard input, which must not be a\nterminal without '-') into file N; the rest "
         "of "
         "the file is zeroed\n(--offset N: written in place). Creates folder and file as a host\ndoes, and removes "
         "them "
         "again when the put fails. Logs in.",
         2, 3, Needs::Token, true, putFile},
        {"rm", "rm FOLDER N", "delete container file N. Logs in.", 2, 2, Needs::Token, true, removeFile},
        {"rmdir", "rmdir FOLDER",
         "remove a container folder with its files, after asking\n(-y: without asking). Logs in.", 1, 1, Needs::Token,
         true, removeFolder},
        {"login", "login", "check the user PIN; shows the tries left", 0, 0, Needs::Token, false, loginOnly},
        {"logout", "logout", "log out", 0, 0, Needs::Token, false, logout},
        {"passwd", "passwd", "change the user PIN (asks the current one first)", 0, 0, Needs::Token, false, changePin},
        {"label", "label [TEXT]", "show the token's label, or write TEXT (then it logs in)", 0, 1, Needs::Token, true,
         label},
        {"keygen", "keygen",
         "lay an RSA key pair and a self-signed certificate on a virtual token\n(--bits, --subject, --cert-only)", 0, 0,
         Needs::Virtual, false, keygen},
        {"keys", "keys",
         "the key containers: path, id, key size, private key and certificate,\nwith the certificate's subject, "
         "issuer and validity",
         0, 0, Needs::Token, false, listKeys},
        {"cert", "cert PATH", "write the certificate of a key container (DER; --pem: PEM)", 1, 1, Needs::Token, false,
         writeCertificate},
        {"decrypt", "decrypt PATH [FILE|-]",
         "decipher FILE (or standard input) with the container's private key on\nthe token and write the "
         "plaintext. Logs in.",
         1, 2, Needs::Token, true, decrypt},
        {"export", "export FOLDER DIR",
         "write the files of container FOLDER into DIR, a new or empty\ndirectory, one file each (mode 0600). Logs in "
         "when FOLDER\nholds key files.",
         2, 2, Needs::Tokens, false, exportContainer},
        {"import", "import DIR FOLDER",
         "write the container files in DIR into a new FOLDER as a host\ndoes, then read them back and compare "
         "(--force: into a\nfolder that exists). Logs in.",
         2, 2, Needs::Tokens, true, importContainer},
        {"cp", "cp [-r SRC] FOLDER [-r DST] [NEWFOLDER]",
         "copy container FOLDER to the token named after it (or to\nNEWFOLDER of the same token), then read it back "
         "and compare\n(--force: into a folder that exists). Logs in to both tokens.",
         1, 2, Needs::Tokens, true, copyContainer},
        {"serve", "serve --vpcd [HOST:]PORT --virtual MODEL",
         "give a virtual token to pcscd's vpcd reader until stopped; waits for\nthe reader and comes back when pcscd "
         "restarts",
         0, 0, Needs::Serve, false, serveCommand},
    };
    return table;
}

const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& wanted : commandTable())
        if (name == wanted.name) return &wanted;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

Invocation::Invocation(const Options& options, const Streams& streams, std::string modulePath)
    : options(options), streams(streams), modulePath(std::move(modulePath)) {
    out = ::open_memstream(&buffer_, &bufferSize_);
    if (!out) throw std::runtime_error("no memory for the output");
}

Invocation::~Invocation() {
    view_.reset();
    std::fclose(out);
    std::free(buffer_);
}

TokenView& Invocation::view() {
    if (!view_) {
        target->note("token library: applet probe");
        view_ = std::make_unique<TokenView>(target->transport(), target->model().atr());
        if (view_->chooseApplet() == 0) throw Failure("no applet on the token answered");
    }
    return *view_;
}

void Invocation::flushResults() {
    std::fflush(out);
    if (bufferSize_ > 0) std::fwrite(buffer_, 1, bufferSize_, streams.out);
    std::fflush(streams.out);
    std::fclose(out);
    std::free(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    out = ::open_memstream(&buffer_, &bufferSize_);
}

int runCommand(const Options& options, const std::string& modulePath, const Streams& streams) {
    try {
        const CommandSpec* wanted = findCommand(options.command);
        if (!wanted) throw UsageError("unknown command '" + options.command + "'");
        Invocation invocation(options, streams, modulePath);
        const bool token = wanted->needs == Needs::Token || wanted->needs == Needs::Virtual;
        return token ? onToken(*wanted, invocation) : onNothing(*wanted, invocation);
    } catch (const UsageError& e) {
        std::fprintf(streams.err, "zvtool: %s\n", e.what());
        return kExitUsage;
    } catch (const vuvozez::CAException& e) {
        std::fprintf(streams.err, "zvtool: %s: token library: %s\n", options.command.c_str(),
                     describeTokenCode(e.rawCode()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(streams.err, "zvtool: %s: %s\n", options.command.c_str(), e.what());
    }
    return kExitFailure;
}

int printVersion(const std::string& modulePath, const Streams& streams) {
    std::fprintf(streams.out, "zvtool %s\n", ZV_TOOL_VERSION);
    try {
        const zvhost::Module& module = loadModule(modulePath);
        char resolved[PATH_MAX];
        const std::string file = ::realpath(module.path().c_str(), resolved) ? std::string(resolved) : module.path();
        std::string interfaceVersion = "unknown";
        zvhost::Record record = zvhost::records::versupp();
        const zvhost::Handle handle = module.handle(zvhost::kModels[0].handleFunction);
        if (handle.call(zvhost::SUPSYS_FUN_VERSIONSUPPORT, nullptr, record.data()) == zvhost::SUPERR_SUCCESS)
            interfaceVersion = std::to_string(record.u64(zvhost::layout::versupp::kVersion));
        const std::string base = file.substr(file.rfind('/') + 1);
        const std::size_t so = base.find(".so.");
        std::fprintf(streams.out, "module %s %s (host interface version %s)\n",
                     base.substr(0, base.find(".so")).c_str(),
                     so == std::string::npos ? "(no version in its file name)" : base.substr(so + 4).c_str(),
                     interfaceVersion.c_str());
        std::fprintf(streams.out, "       %s\n", file.c_str());
        return kExitOk;
    } catch (const std::exception& e) {
        std::fprintf(streams.err, "zvtool: the module could not be loaded: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace zvtool
