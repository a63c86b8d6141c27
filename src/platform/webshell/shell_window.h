#pragma once
// A window of the running shell as the built-in commands see it. Implemented by the GTK backend
// and by test fakes; every member is called on the UI thread only.

#include <cstdint>
#include <string>

namespace vorn::webshell {

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

template <class Fields>
void write_fields(Fields& out, const PhysicalSize& size) {
    out.i64("width", size.width);
    out.i64("height", size.height);
}

struct PhysicalPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

template <class Fields>
void write_fields(Fields& out, const PhysicalPosition& position) {
    out.i64("x", position.x);
    out.i64("y", position.y);
}

class ShellWindow {
  public:
    virtual ~ShellWindow() = default;

    virtual const std::string& label() const = 0;
    virtual const std::string& webview_label() const = 0;

    virtual std::string title() const = 0;
    // Sizes and positions in physical pixels: inner is the web view's area, outer the whole frame.
    virtual PhysicalSize inner_size() const = 0;
    virtual PhysicalSize outer_size() const = 0;
    virtual PhysicalPosition inner_position() const = 0;
    virtual PhysicalPosition outer_position() const = 0;
    virtual double scale_factor() const = 0;
    virtual bool is_maximized() const = 0;
    virtual bool is_minimized() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_visible() const = 0;
    virtual bool is_resizable() const = 0;

    // The web view's current address.
    virtual std::string url() const = 0;
};

}  // namespace vorn::webshell
