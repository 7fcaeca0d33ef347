/*
 * Builds the shell's context from the embedded page files and icons, failing with an error text
 * when /index.html is absent; icons go unchecked.
 */
#include "shell/shell.h"

namespace vorlan::shell {

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedFile> assets,
                                                         std::span<const EmbeddedFile> icons) {
  if (!find_asset(assets, "/index.html")) return std::unexpected(std::string("the page files have no /index.html"));
  AppContext context;
  context.assets = assets;
  context.icons = icons;
  return context;
}

}  // namespace vorlan::shell
