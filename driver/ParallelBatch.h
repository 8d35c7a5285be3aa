// A batch on several threads whose every result is that of one file at a time (`--jobs N`).
//
// Workers take the files in input order and run the work phase of the pipeline on them (load,
// operations, save options, encoding into memory), each with an image core of its own that
// starts with the settings of the main thread. The calling thread alone commits the results,
// strictly in input order: the output name with its existence checks, the safe write, the
// console lines and the log items. Only the timing texts can differ from a run of one job.
//
// Two things a file may depend on are left by the files before it, and a worker waits for them:
// a file that an earlier file's result may write (an input that is also an output name) is
// loaded only after every earlier file is committed; a file written by the BMP handler without
// setting the RLE option itself gets the value the earlier files left.
//
// Memory stays bounded: at most `jobs` files are worked on at once, and a worker takes a new
// file only while fewer than 2 x `jobs` files are waiting for their commit, so a slow file
// holds the others back instead of letting their results pile up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/Options.h"
#include "driver/Pipeline.h"

namespace Kovrel {

struct TProgramState;

// Works on `files` with `jobs` worker threads (at most one per file) and hands every result to
// `commit` on the calling thread, in input order. An exception from `commit` (the end of the
// run included) stops the workers, waits for them and passes on; the remaining files are not
// committed.
void RunParallelBatch(const TProgramState& state, const std::vector<std::string>& files,
                      std::int32_t jobs, const std::function<void(TFileResult&)>& commit);

namespace Detail {

// Files worked on at most per job before their commit (the one being worked on included).
inline constexpr std::int32_t kFilesAheadPerJob = 2;

// For every file of the batch: whether an earlier file's result may be written to it (so that
// it must be read after the earlier files are committed). Paths are compared with their
// directories resolved and letter case ignored; a numbered name (name_001.ext) counts as the
// name, and an output name with a time stamp counts as every name in its directory. A file
// listed twice (through a link) also waits, so that it is read in the order of the list.
std::vector<bool> FindFilesWrittenEarlier(const TCmdParams& params,
                                          const std::vector<std::string>& files);

}  // namespace Detail

}  // namespace Kovrel
