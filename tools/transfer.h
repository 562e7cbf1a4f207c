#pragma once
// Moving key containers through the host interface only, as a host does: export reads a
// container's files into a new directory, import writes such a directory into a folder and reads
// it back, cp copies a container to another token (or to another folder of the same token).
namespace zvtool {

struct Invocation;

// export FOLDER DIR
int exportContainer(Invocation& invocation);
// import DIR FOLDER
int importContainer(Invocation& invocation);
// cp [-r SRC] FOLDER [-r DST] [NEWFOLDER]
int copyContainer(Invocation& invocation);

}  // namespace zvtool
