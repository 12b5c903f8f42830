// vekpack: writes archives of the project's container from files and
// directories, compressed with the LZ77 and Huffman coding that the
// extraction modules decode.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container.h"

namespace {

enum ExitStatus { kExitOk = 0, kExitInputError = 1, kExitFailed = 2, kExitUsage = 4 };

struct Options {
    bool solid = false;
    bool store = false;
    bool verbose = false;
    std::string comment;
    const char *archive = nullptr;
};

void usage(std::FILE *to)
{
    std::fputs("usage: vekpack [-s] [-0] [-v] [-c COMMENT] ARCHIVE [-m COMMENT] PATH...\n"
               "  -s  solid archive: members are compressed as one stream\n"
               "  -0  store the members without compressing them\n"
               "  -v  name every member added\n"
               "  -c COMMENT  comment of the archive\n"
               "  -m COMMENT  comment of the member PATH that follows\n",
               to);
}

// The stored name: relative, components separated by backslashes.
std::string stored_name(const std::string &path)
{
    std::string name;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(i, end - i);
        if (!part.empty() && part != "." && part != "..") {
            if (!name.empty())
                name += '\\';
            name += part;
        }
        i = end + 1;
    }
    return name;
}

class Packer {
public:
    explicit Packer(const Options &options) : options_(options) { spec_.solid = options.solid; spec_.comment = options.comment; }

    bool add_path(const std::string &path, const std::string &comment)
    {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            std::fprintf(stderr, "vekpack: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        std::string name = stored_name(path);
        if (S_ISDIR(st.st_mode))
            return add_directory(path, name, comment, st);
        if (!S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "vekpack: %s: not a regular file or directory, left out\n", path.c_str());
            return true;
        }
        vekpack::MemberPlan member;
        member.name = name;
        member.comment = comment;
        member.store = options_.store;
        member.mtime = static_cast<uint32_t>(st.st_mtime);
        std::ifstream in(path, std::ios::binary);
        member.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "vekpack: %s: read error\n", path.c_str());
            return false;
        }
        add(std::move(member));
        return true;
    }

    bool write(const char *archive)
    {
        std::vector<uint8_t> bytes;
        try {
            bytes = vekpack::build_archive(spec_);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vekpack: %s\n", e.what());
            return false;
        }
        std::FILE *out = std::fopen(archive, "wb");
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "vekpack: %s: %s\n", archive, std::strerror(errno));
            return false;
        }
        return true;
    }

private:
    bool add_directory(const std::string &path, const std::string &name, const std::string &comment,
                       const struct stat &st)
    {
        bool ok = true;
        if (!name.empty()) {
            vekpack::MemberPlan member;
            member.name = name;
            member.comment = comment;
            member.directory = true;
            member.mtime = static_cast<uint32_t>(st.st_mtime);
            add(std::move(member));
        }
        std::vector<std::string> entries;
        if (DIR *dir = opendir(path.c_str())) {
            while (struct dirent *e = readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    entries.push_back(e->d_name);
            closedir(dir);
        } else {
            std::fprintf(stderr, "vekpack: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        std::sort(entries.begin(), entries.end());
        std::string prefix = path.back() == '/' ? path : path + "/";
        for (const std::string &entry : entries)
            ok = add_path(prefix + entry, "") && ok;
        return ok;
    }

    void add(vekpack::MemberPlan member)
    {
        if (options_.verbose)
            std::printf("adding %s\n", member.name.c_str());
        spec_.members.push_back(std::move(member));
    }

    const Options &options_;
    vekpack::ArchivePlan spec_;
};

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        std::string opt = argv[i];
        if (opt == "-s") {
            options.solid = true;
        } else if (opt == "-0") {
            options.store = true;
        } else if (opt == "-v") {
            options.verbose = true;
        } else if (opt == "-c" && i + 1 < argc) {
            options.comment = argv[++i];
        } else if (opt == "-h" || opt == "--help") {
            usage(stdout);
            return kExitOk;
        } else {
            usage(stderr);
            return kExitUsage;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return kExitUsage;
    }
    options.archive = argv[i++];

    Packer packer(options);
    bool inputs_ok = true;
    bool any = false;
    std::string comment;
    for (; i < argc; i++) {
        if (std::strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
            comment = argv[++i];
            continue;
        }
        inputs_ok = packer.add_path(argv[i], comment) && inputs_ok;
        comment.clear();
        any = true;
    }
    if (!any) {
        usage(stderr);
        return kExitUsage;
    }
    if (!packer.write(options.archive))
        return kExitFailed;
    return inputs_ok ? kExitOk : kExitInputError;
}
