/*
 * Keeps the page's numbered objects and the tray ids that point at them, each store behind its own
 * mutex. The registry holds numbers, not objects, so a lookup by id must go through the table to
 * learn whether an icon is still there.
 */
#include "core/resources.hpp"

namespace shell {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    // Numbers keep counting up, even after clear(), so a stale number does not soon reach a newer
    // resource.
    const ResourceId rid = next_++;
    items_.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resource> ResourceTable::get(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(rid);
    // The returned shared pointer keeps the object alive even if another thread closes it
    // meanwhile.
    return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(ResourceId rid) {
    std::shared_ptr<Resource> taken;
    {
        std::lock_guard lock(mutex_);
        auto it = items_.find(rid);
        if (it == items_.end()) return false;
        taken = std::move(it->second);
        // Erased before closing, so a second close of the same number finds nothing.
        items_.erase(it);
    }
    taken->close();  // outside the lock: closing may call back into the shell
    return true;
}

void ResourceTable::clear() {
    std::map<ResourceId, std::shared_ptr<Resource>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(items_);
    }
    for (auto& [rid, r] : taken) r->close();
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

void TrayRegistry::add(std::string id, ResourceId rid) {
    std::lock_guard lock(mutex_);
    entries_.push_back({std::move(id), rid});
}

void TrayRegistry::remove(ResourceId rid) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [rid](const Entry& e) { return e.rid == rid; });
}

void TrayRegistry::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// The mutex is not recursive: a visitor that calls back into this registry would deadlock.
void TrayRegistry::walk(const std::function<bool(const Entry&)>& visit) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (visit(e)) return;
    }
}

std::shared_ptr<TrayIcon> find_tray_icon_by_id(const TrayRegistry& registry,
                                               const ResourceTable& resources,
                                               const std::string& id) {
    std::shared_ptr<TrayIcon> found;
    registry.walk([&](const TrayRegistry::Entry& e) {
        if (e.id != id) return false;
        // The cast gives null for a missing resource or one of another kind, and the walk goes on
        // to the next entry with the same id.
        found = std::dynamic_pointer_cast<TrayIcon>(resources.get(e.rid));
        return found != nullptr;  // a released icon is skipped
    });
    return found;
}

}  // namespace shell
