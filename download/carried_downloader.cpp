#include "download/carried_downloader.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

#include "download/external_downloader.h"
#include "extract/text.h"
#include "shell/user_folders.h"
#include "web/request_runner.h"

// The bounds of the program's bytes, put into the read-only data by the generated assembly
// source (.incbin of the built downloader).
extern "C" const unsigned char melkora_downloader_image[];
extern "C" const unsigned char melkora_downloader_image_end[];

namespace melkora {

namespace {

const QString k_program_name = QStringLiteral("Qorvik.exe");

// The program and its logs belong in the current directory. Where this user may not write there,
// they go to the user's data folder, so that external mode still works; so they do for an
// installed Melkora, which may have been started inside its own prefix and writes nothing there.
QString downloader_directory() {
    const QString current = QDir::currentPath();
    if (!installed_program(program_directory()) && folder_writable(current.toStdString())) return current;
    const QString data = QString::fromStdString(data_home() + "/melkora");
    QDir().mkpath(data);
    return data;
}

QString program_path() { return QDir(downloader_directory()).absoluteFilePath(k_program_name); }

// The arguments are code page 936 texts; the process receives them as UTF-8.
QStringList process_arguments(std::string_view parameters) {
    QStringList arguments;
    for (const std::string& argument : downloader_arguments(parameters)) {
        arguments.append(QString::fromStdString(ansi_to_utf8(argument)));
    }
    return arguments;
}

}  // namespace

std::span<const unsigned char> carried_downloader_image() {
    return {melkora_downloader_image, melkora_downloader_image_end};
}

bool ensure_downloader_file() {
    const QByteArray path = program_path().toUtf8();
    return write_file_if_absent(path.toStdString(), carried_downloader_image(), true);
}

// A downloader started now would open its window after Melkora's is gone.
bool start_downloader(std::string_view parameters, qint64* pid) {
    if (program_ending()) return false;
    return QProcess::startDetached(program_path(), process_arguments(parameters), downloader_directory(), pid);
}

}  // namespace melkora
