// What the window remembers of its place from before the page first changed it (a pop-up), until
// the page puts it back. A maximised window ignores a new size or place, so the shell unmaximises
// it first; when the page later sets back exactly the size and place it read before (the pop-up's
// restore), the window is maximised again. A page replaced before its restore leaves the memory
// to the shell, which puts the window back itself, and hides it again when the page found it
// hidden (or minimised) before its pop-up.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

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
    void changing(const Placement& before, bool hidden = false) {
        if (!placement_) {
            placement_ = before;
            hidden_ = hidden;
            size_back_ = false;
        }
    }
    // Whether the window was hidden or minimised as the page saw it before its change.
    bool was_hidden() const { return placement_ && hidden_; }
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
    bool hidden_ = false;
    bool size_back_ = false;
};

// A size or place asked of a shown window that the window manager has not applied yet. GTK
// reports the old one until it has, so a read straight after a change (the next card's pop-up
// right after a restore) would take the old size for the window's. An ask is spent once the
// window shows it, and forgotten after a while, since a window manager may refuse it.
class PendingPlacement {
  public:
    static constexpr std::int64_t kForgetAfterUs = 2'000'000;

    void size_asked(int width, int height, std::int64_t now_us) {
        size_ = Ask{{width, height}, now_us};
    }
    void position_asked(int x, int y, std::int64_t now_us) { position_ = Ask{{x, y}, now_us}; }
    // The window manager reported the window's size or place.
    void size_seen(int width, int height) { spend(size_, {width, height}); }
    void position_seen(int x, int y) { spend(position_, {x, y}); }
    bool position_pending() const { return position_.has_value(); }
    // The window as GTK reports it, with what is still on its way laid over it.
    Rect over(Rect reported, std::int64_t now_us) const {
        if (live(size_, now_us)) std::tie(reported.width, reported.height) = size_->value;
        if (live(position_, now_us)) std::tie(reported.x, reported.y) = position_->value;
        return reported;
    }
    void clear() {
        size_.reset();
        position_.reset();
    }

  private:
    struct Ask {
        std::pair<int, int> value;
        std::int64_t at = 0;
    };
    static void spend(std::optional<Ask>& ask, std::pair<int, int> seen) {
        if (ask && ask->value == seen) ask.reset();
    }
    static bool live(const std::optional<Ask>& ask, std::int64_t now_us) {
        return ask && now_us - ask->at < kForgetAfterUs;
    }
    std::optional<Ask> size_, position_;
};

}  // namespace shell
