// Connect on Java, Zovev and two-applet tokens of both models: the exact commands, the probe
// rules between the two applets, the unique identifier and same media.
#include "java_fixture.h"

namespace e2e {
namespace {

}  // namespace
}  // namespace e2e
