#pragma once

// Where the running instance is found on the session bus.
namespace TavrelBus {
constexpr const char kServiceName[] = "com.tavrel.Ocr";
constexpr const char kObjectPath[] = "/com/tavrel/Ocr";
constexpr const char kInterfaceName[] = "com.tavrel.Ocr";
} // namespace TavrelBus
