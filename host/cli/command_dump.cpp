// qlx dump: the raw structure of a document, read without the plug-in and without decoding.
#include <cstdio>

#include "host/cli/command.h"
#include "host/files/dump.h"

namespace qlxhost {

namespace {

const char kUsage[] =
    "usage: qlx dump [--json] FILE\n"
    "Prints the raw structure of a QLX file without decoding any image: the header fields, every\n"
    "directory record, every block's offset and kind (name blocks, image, mask and merged\n"
    "chunks with their chunk kind and what their first bytes show, text chunks), the name\n"
    "blocks' heads and the text chunks' fields. What points outside the file is listed under\n"
    "problems; a block that several records use says how many. With --json the same as one JSON\n"
    "object. The output is written as the file is walked, whatever the size of its directory.\n";

}  // namespace

int RunDump(Context& context, const std::vector<std::string>& args) {
    CommandLine line("dump", kUsage, context.settings());
    bool json = false;
    std::vector<std::string> files;
    line.app().add_flag("--json", json);
    line.app().add_option("FILE", files);
    // Any status but kRunCommand ends the command here and becomes its exit status, so the lines
    // below run only on arguments that parsed.
    if (const int status = line.Parse(args); status != kRunCommand) return status;
    if (files.size() != 1) return UsageError("dump", "name one file");
    const std::string& file = files[0];
    std::string error;
    // WriteStructure writes to stdout while it walks and returns false only when the file cannot
    // be opened, which is before its first output; an error here therefore never follows half a
    // dump. What is wrong inside the file is part of the output and leaves the exit status at
    // success.
    if (!WriteStructure(file, json, stdout, error)) {
        context.Error(file, error);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace qlxhost
