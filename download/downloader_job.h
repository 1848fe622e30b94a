#pragma once
// The Qt-free side of the carried downloader program: what its arguments ask for, and the two
// log files it keeps beside itself.
#include <cstdint>
#include <string>

#include "extract/text.h"
#include "web/whole_get.h"

namespace melkora {

struct DownloadJob {
    Text address;           // code page 936, the text Melkora looked up
    std::string path_utf8;  // the decoded target, ready for the file system
};

// argv[1] is the percent-encoded code page 936 target path, argv[2] the address in UTF-8, as
// every program argument; a missing argument counts as an empty text.
DownloadJob job_from_arguments(int argc, char** argv);

// Why a download failed, in a few words for the error log.
std::string failure_reason(const WholeGetOutcome& outcome);

// One line per download in "下载信息.TXT" and one per failure in "错误信息.TXT", both in the
// directory of the running program, appended as UTF-8 text.
void log_download(const DownloadJob& job, std::uintmax_t byte_count);
void log_failure(const DownloadJob& job, const std::string& reason);

}  // namespace melkora
