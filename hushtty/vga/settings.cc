/*
 * Fills a vga_config from HUSHTTY_ environment variables: the back end, three non-negative counts,
 * four output paths, and an optional scaled geometry with a pixel format. Unset and empty
 * variables both leave the defaults in place. The first malformed value stops reading and sets the
 * message in error.
 */
#include "vga/layer.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

const char *setting(const char *name)
{
    const char *value = std::getenv(name);
    // An empty value counts as unset.
    return value && *value ? value : nullptr;
}

bool parse_count(std::string_view text, int &value)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a non-negative number. "70x" fails, and so does "-1", so HUSHTTY_HZ
    // can never set the default of -1.
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

bool read_count(const char *name, int &value, std::string &error)
{
    const char *text = setting(name);
    if (!text)
        return true;
    if (parse_count(text, value))
        return true;
    error = std::string(name) + ": not a number: " + text;
    return false;
}

// "WxH:FORMAT"
bool parse_scaled(std::string_view text, vga_config &config)
{
    const size_t x = text.find('x');
    const size_t colon = text.find(':');
    // For "1920x1080:xrgb8888", find('x') returns the first x, at 4, and the colon is at 9. The
    // width is "1920", the height substr(5, 4) = "1080", and the format is everything after the
    // colon, so an 'x' inside the format does not matter.
    if (x == std::string_view::npos || colon == std::string_view::npos || x > colon)
        return false;
    // Each side must be between 1 and 16384 before the format is parsed.
    return parse_count(text.substr(0, x), config.scaled_width) &&
           parse_count(text.substr(x + 1, colon - x - 1), config.scaled_height) &&
           config.scaled_width > 0 && config.scaled_height > 0 &&
           config.scaled_width <= 16384 && config.scaled_height <= 16384 &&
           fb_parse_format(text.substr(colon + 1), config.scaled_format);
}

void read_path(const char *name, std::string &path)
{
    if (const char *value = setting(name))
        path = value;
}

}  // namespace

bool read_config(vga_config &config, std::string &error)
{
    // Only "headless" and "console" are accepted; console is already the default.
    if (const char *backend = setting("HUSHTTY_BACKEND")) {
        const std::string_view name = backend;
        if (name == "headless") {
            config.backend = vga_backend::headless;
        } else if (name != "console") {
            error = std::string("HUSHTTY_BACKEND: unknown back end: ") + backend;
            return false;
        }
    }
    if (!read_count("HUSHTTY_HZ", config.hz, error) ||
        !read_count("HUSHTTY_FRAMES", config.stop_frame, error) ||
        !read_count("HUSHTTY_FREEZE", config.freeze_frame, error))
        return false;
    read_path("HUSHTTY_PNG", config.png_path);
    read_path("HUSHTTY_PAGE", config.page_path);
    read_path("HUSHTTY_SCALED_PNG", config.scaled_png_path);
    read_path("HUSHTTY_SCALED_RAW", config.scaled_raw_path);
    if (const char *scaled = setting("HUSHTTY_SCALED")) {
        if (!parse_scaled(scaled, config)) {
            error = std::string("HUSHTTY_SCALED: expected WxH:FORMAT: ") + scaled;
            return false;
        }
        config.scaled = true;
    }
    // Scaled outputs need the geometry and format from HUSHTTY_SCALED.
    if ((!config.scaled_png_path.empty() || !config.scaled_raw_path.empty()) && !config.scaled) {
        error = "HUSHTTY_SCALED_PNG and HUSHTTY_SCALED_RAW need HUSHTTY_SCALED";
        return false;
    }
    // Any non-empty value turns the skip on, but only for the headless back end.
    config.skip_console_check =
        config.backend == vga_backend::headless && setting("HUSHTTY_NO_CONSOLE_CHECK");
    return true;
}
