#pragma once
// Gives the registry the factories of this library's extensions (todo, Top Of Mind,
// chat recall); called once at start-up, before the registry is published.

namespace tovan::platform_extensions {

void install_platform_extensions();

}  // namespace tovan::platform_extensions
