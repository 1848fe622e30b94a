#pragma once
// When the layout is saved while the window moves or changes size. A window dragged across the
// screen reports dozens of moves a second; the first asks for a save a little later, the ones
// until then join it, and the save takes the window as it stands by then. So the file is written
// a few times a second at most, and holds the final places soon after the window comes to rest.
// The writes themselves go to a worker thread.
#include <QTimer>

#include <functional>

#include "layout/layout_file_writer.h"

namespace melkora {

class LayoutSaver {
public:
    // `save` reads the places and size and hands them to writer().
    explicit LayoutSaver(std::function<void()> save);
    LayoutSaver(const LayoutSaver&) = delete;
    LayoutSaver& operator=(const LayoutSaver&) = delete;

    void save_soon();
    // A save asked for and not yet made is made now.
    void save_pending();
    // The pending save is made and written, and the worker is joined: nothing is lost at exit.
    void finish();

    LayoutFileWriter& writer() { return writer_; }

private:
    std::function<void()> save_;
    QTimer timer_;
    LayoutFileWriter writer_;
};

}  // namespace melkora
