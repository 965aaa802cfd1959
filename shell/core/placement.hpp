// What the window remembers of its place from before the page first changed it (a pop-up), until
// the page puts it back. A maximised window ignores a new size or place, so the shell unmaximises
// it first; when the page later sets back exactly the size and place it read before (the pop-up's
// restore), the window is maximised again. A page replaced before its restore leaves the memory
// to the shell, which puts the window back itself.
#pragma once

#include <optional>

namespace shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Placement {
    Rect rect;
    bool maximised = false;
    bool operator==(const Placement&) const = default;
};

class PlacementMemory {
  public:
    // The page is about to change size or place; `before` is the window as the page saw it.
    // Only the first change of a series is remembered.
    void changing(const Placement& before) {
        if (!placement_) {
            placement_ = before;
            size_back_ = false;
        }
    }
    // A size was set.
    void size_set(int width, int height) {
        if (placement_) {
            size_back_ = width == placement_->rect.width && height == placement_->rect.height;
        }
    }
    // A place was set. When size and place are back where the window was, the memory is spent
    // and answered: the caller maximises again when the window was maximised.
    std::optional<Placement> position_set(int x, int y) {
        if (!placement_ || !size_back_ || x != placement_->rect.x || y != placement_->rect.y) {
            return std::nullopt;
        }
        return take();
    }
    // The page that changed the window is gone: what it would have put back, once.
    std::optional<Placement> take() {
        std::optional<Placement> p;
        p.swap(placement_);
        return p;
    }
    // The user maximised or unmaximised the window: an older memory no longer applies.
    void forget() { placement_.reset(); }
    bool holds() const { return placement_.has_value(); }

  private:
    std::optional<Placement> placement_;
    bool size_back_ = false;
};

}  // namespace shell
