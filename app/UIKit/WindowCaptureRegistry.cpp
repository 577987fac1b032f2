/*
 * Guards one process-wide pointer with a mutex; installed() hands out a shared copy, so a registry
 * in use outlives its replacement by install().
 */
#include "app/UIKit/WindowCaptureRegistry.h"

#include <mutex>

namespace kivo {

namespace {

std::mutex g_registryLock;
std::shared_ptr<WindowCaptureRegistry> g_registry;

} // namespace

void WindowCaptureRegistry::install(std::shared_ptr<WindowCaptureRegistry> registry)
{
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_registry = std::move(registry);
}

std::shared_ptr<WindowCaptureRegistry> WindowCaptureRegistry::installed()
{
    std::lock_guard<std::mutex> hold(g_registryLock);
    return g_registry;
}

} // namespace kivo
