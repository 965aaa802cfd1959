// Shell objects the page holds by number (menus, items, tray icons), and the registry of tray
// icons by id that the close rule walks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace shell {

using ResourceId = std::uint32_t;

class Resource {
  public:
    virtual ~Resource() = default;
    virtual const char* kind() const = 0;
    // Called once when the page or the shell releases the resource.
    virtual void close() {}
};

class TrayIcon : public Resource {
  public:
    explicit TrayIcon(std::string id) : id_(std::move(id)) {}
    const char* kind() const override { return "tray"; }
    const std::string& id() const { return id_; }
    // Whether a tray host on the desktop shows the icon (so it can bring the window back).
    virtual bool hosted() const { return true; }

  private:
    std::string id_;
};

class ResourceTable {
  public:
    ResourceId add(std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> get(ResourceId rid) const;
    // Removes and closes; false when there was no such resource.
    bool close(ResourceId rid);
    // Removes and closes everything (at exit, or when the page is replaced).
    void clear();
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    ResourceId next_ = 1;
    std::map<ResourceId, std::shared_ptr<Resource>> items_;
};

class TrayRegistry {
  public:
    struct Entry {
        std::string id;
        ResourceId rid;
    };
    void add(std::string id, ResourceId rid);
    void remove(ResourceId rid);
    void clear();
    // Walks entries in order, under the registry's lock; `visit` returns true to stop.
    void walk(const std::function<bool(const Entry&)>& visit) const;

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The first tray icon registered under `id` that the resource table still holds, or nothing.
// Locks the registry, then the table (briefly, per entry), always in that order.
std::shared_ptr<TrayIcon> find_tray_icon_by_id(const TrayRegistry& registry,
                                               const ResourceTable& resources,
                                               const std::string& id);

}  // namespace shell
