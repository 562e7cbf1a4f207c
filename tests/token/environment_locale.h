#pragma once
// Tests that run the text conversions under a chosen environment locale, and a Latin-1 locale built
// for them where the system has none.
#include <cstdlib>
#include <string>

#include "token/conv.h"

namespace zvtest {

// Sets LC_ALL (and LOCPATH when given) and makes the conversions take it; restores both on leaving.
class EnvironmentLocale {
public:
    explicit EnvironmentLocale(const std::string& name, const std::string& locpath = "") {
        save("LC_ALL", lcAll_);
        save("LOCPATH", locpath_);
        setenv("LC_ALL", name.c_str(), 1);
        if (!locpath.empty()) setenv("LOCPATH", locpath.c_str(), 1);
        vuvozez::IConv::reinit();
    }
    ~EnvironmentLocale() {
        restore("LC_ALL", lcAll_);
        restore("LOCPATH", locpath_);
        vuvozez::IConv::reinit();
    }
    EnvironmentLocale(const EnvironmentLocale&) = delete;
    EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;

private:
    struct Saved {
        bool present = false;
        std::string value;
    };
    static void save(const char* name, Saved& saved) {
        const char* v = std::getenv(name);
        saved.present = v != nullptr;
        if (v) saved.value = v;
    }
    static void restore(const char* name, const Saved& saved) {
        if (saved.present)
            setenv(name, saved.value.c_str(), 1);
        else
            unsetenv(name);
    }
    Saved lcAll_, locpath_;
};

// The name of the Latin-1 locale that latin1LocaleDirectory() holds.
inline const char* kLatin1Locale = "en_US.ISO-8859-1";

// Builds a Latin-1 locale in a private directory (for LOCPATH); empty when the system cannot.
inline std::string latin1LocaleDirectory() {
    static std::string directory = [] {
        char pattern[] = "/tmp/zvlocaleXXXXXX";
        if (!mkdtemp(pattern)) return std::string();
        const std::string dir = pattern;
        const std::string command =
            "localedef -i en_US -f ISO-8859-1 '" + dir + "/" + kLatin1Locale + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? dir : std::string();
    }();
    return directory;
}

}  // namespace zvtest
