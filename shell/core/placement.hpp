// What the window remembers of a maximised state it left for a pop-up. A maximised window
// ignores a new size or place, so the shell unmaximises it first; when the page later puts back
// exactly the size and place it read while the window was maximised (the pop-up's restore), the
// window is maximised again.
#pragma once

#include <optional>

namespace shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

class MaximisedMemory {
  public:
    // The window was maximised at `geometry` and is unmaximised for a change of size or place.
    void left(Rect geometry) {
        geometry_ = geometry;
        size_back_ = false;
    }
    // A size was set; answers nothing to do yet.
    void size_set(int width, int height) {
        if (geometry_) size_back_ = width == geometry_->width && height == geometry_->height;
    }
    // A place was set; true when size and place are back where the maximised window was: the
    // caller maximises again, and the memory is spent.
    bool position_set(int x, int y) {
        if (!geometry_ || !size_back_ || x != geometry_->x || y != geometry_->y) return false;
        geometry_.reset();
        return true;
    }
    // The user maximised or unmaximised the window: an older memory no longer applies.
    void forget() { geometry_.reset(); }
    bool holds() const { return geometry_.has_value(); }

  private:
    std::optional<Rect> geometry_;
    bool size_back_ = false;
};

}  // namespace shell
