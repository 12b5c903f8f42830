// Files replaced in one step: the new content is made complete under a
// temporary name in the same folder and then renamed over the old entry, so
// the old one stays whole until the new one takes its place. Making the new
// entry (staging) and renaming it (committing) are separate steps, so that
// several files can all be made before the first of them takes its place.
#pragma once

#include <string>
#include <string_view>

// What stopped a replacement; errno holds the system's reason.
enum ReplaceOutcome {
    REPLACED,
    REPLACE_MAKE_FAILED,   // the new entry could not be made or put in place
    REPLACE_WRITE_FAILED,  // its content could not be written or flushed to disk
};

// Whose the new regular file is.
enum NewFileOwner {
    KEEP_OLD_OWNER,  // the old file's mode and owner (0666 less the mask for a new file)
    RUNNING_USER,    // the running user's, with 0666 less the mask, whatever the old had
};

// A new entry waiting under its temporary name to be renamed over path.
struct StagedEntry {
    std::string temporary;  // empty when nothing waits
    std::string path;
};

// Stages a symbolic link to target for path.
ReplaceOutcome stageSymlink(const char *target, const char *path, StagedEntry *staged);

// Stages a regular file holding content for path, flushed to disk.
ReplaceOutcome stageContent(const char *path, std::string_view content, NewFileOwner owner,
                            StagedEntry *staged);

// Stages a copy of the regular file source for path, flushed to disk.
ReplaceOutcome stageCopy(const char *source, const char *path, NewFileOwner owner,
                         StagedEntry *staged);

// Renames the staged entry over its path; on failure the temporary is
// removed and errno is the rename's (REPLACE_MAKE_FAILED).
ReplaceOutcome commitStaged(StagedEntry *staged);

// Removes a staged entry that is not going to be committed.
void discardStaged(StagedEntry *staged);

// path becomes a symbolic link to target.
ReplaceOutcome replaceWithSymlink(const char *target, const char *path);

// path becomes a regular file holding content, with the old file's mode and
// owner (0666 less the creation mask for a new file).
ReplaceOutcome replaceWithContent(const char *path, std::string_view content);

// Removes the temporary entries for path that earlier runs, ended before
// they could rename or remove them, left in its folder. Entries of a run
// that is still going are left alone.
void removeLeftoverTemporaries(const char *path);

// The folder part of path ("." for a bare name).
std::string folderOf(const std::string &path);

// Where new content for path goes: the file a symbolic link leads to when
// that is a regular file, so a linked file is updated where it lives, else
// path itself.
std::string fileToWrite(const char *path);
