// The command table: each command's name, operands, summary, handler, and what the run around it
// does first.
#include "tools/zvtool_command_table.h"

#include "tools/cli.h"
#include "tools/command_handlers.h"
#include "tools/key_commands.h"
#include "tools/serve.h"
#include "tools/transfer.h"

namespace zvtool {

// Decides whether the run logs in before the command's handler runs. An explicit login option wins
// over everything, then the command's own login mode decides.
bool CommandSpec::logsIn(const Options& options) const {
    // The login option forces a login even for commands marked OnRequest, such as ls or info.
    if (options.login) return true;
    switch (login) {
        case Login::OnRequest: return false;
        // Writing commands log in by default, and the noLogin option turns that off.
        case Login::Writing: return !options.noLogin;
        // Only the operand count decides here: label with no TEXT just shows the label without
        // logging in, while label X writes it and logs in unless noLogin is set.
        case Login::WritingText: return !options.noLogin && !options.arguments.empty();
        // Always ignores noLogin, so login and passwd always check a PIN.
        case Login::Always: return true;
    }
    // Reached only when login holds none of the four listed values; such a command then does not
    // log in unless the login option asked for it.
    return false;
}

// Built once, on the first call, as a function-local static, so every caller shares one vector
// that lives until the program ends.
const std::vector<CommandSpec>& commandTable() {
    // Entries are positional: name, usage line, summary, fewest and most operands, what the
    // command needs, login mode and handler, then optional extras such as a preparing step. The
    // summaries' embedded newlines are kept as written.
    static const std::vector<CommandSpec> table = {
        {"models", "models", "the token models the module serves", 0, 0, Needs::Nothing, Login::OnRequest, listModels},
        {"readers", "readers", "(or -l) the PC/SC readers, with card presence, ATR and model", 0, 0, Needs::Nothing,
         Login::OnRequest, listReaders},
        {"virtuals", "virtuals",
         "each virtual token of this build, fresh: model, applet set, unique id,\napplet and free memory", 0, 0,
         Needs::Nothing, Login::OnRequest, listVirtualTokens},
        {"info", "info", "model, applet, unique id, memory, version, FIPS mode, PIN tries", 0, 0, Needs::Token,
         Login::OnRequest, showInfo, nullptr, true},
        {"ls", "ls [FOLDER]", "container folders; with FOLDER its files and sizes", 0, 1, Needs::Token,
         Login::OnRequest, listFolders, nullptr, true},
        {"cat", "cat FOLDER N", "write container file N of FOLDER to standard output", 2, 2, Needs::Token,
         Login::OnRequest, catFile},
        {"put", "put FOLDER N [FILE|-]",
         "write FILE ('-' or nothing: standard input, which must not be a\nterminal without '-') into file N; the rest "
         "of "
         "the file is zeroed\n(--offset N: written in place). Creates folder and file as a host\ndoes, and removes "
         "them "
         "again when the put fails. Logs in.",
         2, 3, Needs::Token, Login::Writing, putFile, preparePut},
        {"rm", "rm FOLDER N", "delete container file N. Logs in.", 2, 2, Needs::Token, Login::Writing, removeFile},
        {"rmdir", "rmdir FOLDER",
         "remove a container folder with its files, after asking\n(-y: without asking). Logs in.", 1, 1, Needs::Token,
         Login::Writing, removeFolder, prepareRemoveFolder, true},
        {"login", "login", "check the user PIN; shows the tries left", 0, 0, Needs::Token, Login::Always, loginOnly},
        {"logout", "logout", "log out", 0, 0, Needs::Token, Login::OnRequest, logout},
        {"passwd", "passwd", "change the user PIN (asks the current one first)", 0, 0, Needs::Token, Login::Always,
         changePin, nullptr, false, false, "Current PIN: ", "the current PIN"},
        {"label", "label [TEXT]", "show the token's label, or write TEXT (then it logs in)", 0, 1, Needs::Token,
         Login::WritingText, label, prepareLabel, true},
        {"keygen", "keygen",
         "lay an RSA key pair and a self-signed certificate on a virtual token\n(--bits, --subject, --cert-only)", 0, 0,
         Needs::Virtual, Login::OnRequest, keygen},
        {"keys", "keys",
         "the key containers: path, id, key size, private key and certificate,\nwith the certificate's subject, "
         "issuer and validity",
         0, 0, Needs::Token, Login::OnRequest, listKeys},
        {"cert", "cert PATH", "write the certificate of a key container (DER; --pem: PEM)", 1, 1, Needs::Token,
         Login::OnRequest, writeCertificate},
        {"decrypt", "decrypt PATH [FILE|-]",
         "decipher FILE (or standard input) with the container's private key on\nthe token and write the "
         "plaintext. Logs in.",
         1, 2, Needs::Token, Login::Writing, decrypt, prepareDecrypt, true, true},
        {"export", "export FOLDER DIR",
         "write the files of container FOLDER into DIR, a new or empty\ndirectory, one file each (mode 0600). Logs in "
         "when FOLDER\nholds key files.",
         2, 2, Needs::Tokens, Login::OnRequest, exportContainer},
        {"import", "import DIR FOLDER",
         "write the container files in DIR into a new FOLDER as a host\ndoes, then read them back and compare "
         "(--force: into a\nfolder that exists). Logs in.",
         2, 2, Needs::Tokens, Login::Writing, importContainer},
        {"cp", "cp [-r SRC] FOLDER [-r DST] [NEWFOLDER]",
         "copy container FOLDER to the token named after it (or to\nNEWFOLDER of the same token), then read it back "
         "and compare\n(--force: into a folder that exists). Logs in to both tokens.",
         1, 2, Needs::Tokens, Login::Writing, copyContainer},
        {"serve", "serve --vpcd [HOST:]PORT --virtual MODEL",
         "give a virtual token to pcscd's vpcd reader until stopped; waits for\nthe reader and comes back when pcscd "
         "restarts",
         0, 0, Needs::Serve, Login::OnRequest, serveCommand},
    };
    // The reference stays valid for the whole run, which is what lets findCommand hand out
    // pointers into the table.
    return table;
}

// Looks a command up by its exact name and returns a pointer into the shared table, or nullptr
// when no entry matches.
const CommandSpec* findCommand(const std::string& name) {
    // A linear scan in table order; if two entries shared a name, only the first could ever be
    // found.
    for (const CommandSpec& wanted : commandTable())
        if (name == wanted.name) return &wanted;
    // An unknown name ends here, and it is the caller's job to report it.
    return nullptr;
}

}  // namespace zvtool
