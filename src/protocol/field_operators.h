#pragma once

#include <set>
#include <type_traits>

#include "protocol/easy_package.h"
#include "protocol/field_types.h"

// `package << field` and `reader >> field` for everything that can be a field. They report
// nothing themselves: ask EasyPackage::refusedBytes() or FieldReader::hasError() afterwards.
namespace vex_vp2p {

template <class T>
concept WireInteger = std::is_integral_v<T> || std::is_enum_v<T>;

template <class T>
concept WireRecord = requires(T& record) {
  T::fields(record);
};

template <WireInteger T>
EasyPackage& operator<<(EasyPackage& out, T value) {
  if constexpr (sizeof(T) == sizeof(uint8_t)) {
    out.writeU8(static_cast<uint8_t>(value));
  } else if constexpr (sizeof(T) == sizeof(uint16_t)) {
    out.writeU16(static_cast<uint16_t>(value));
  } else if constexpr (sizeof(T) == sizeof(uint32_t)) {
    out.writeU32(static_cast<uint32_t>(value));
  } else {
    out.writeU64(static_cast<uint64_t>(value));
  }
  return out;
}

inline FieldReader& operator>>(FieldReader& in, uint8_t& value) {
  in.readU8(value);
  return in;
}

inline FieldReader& operator>>(FieldReader& in, uint16_t& value) {
  in.readU16(value);
  return in;
}

inline FieldReader& operator>>(FieldReader& in, uint32_t& value) {
  in.readU32(value);
  return in;
}

inline FieldReader& operator>>(FieldReader& in, uint64_t& value) {
  in.readU64(value);
  return in;
}

/// Signed integers and enumerations travel as the unsigned integer of their width.
template <WireInteger T>
FieldReader& operator>>(FieldReader& in, T& value) {
  auto raw = static_cast<std::make_unsigned_t<T>>(value);
  in >> raw;
  value = static_cast<T>(raw);
  return in;
}

inline EasyPackage& operator<<(EasyPackage& out, std::string_view text) {
  out.writeString(text);
  return out;
}

inline FieldReader& operator>>(FieldReader& in, std::string& text) {
  in.readString(text);
  return in;
}

inline FieldReader& operator>>(FieldReader& in, std::string_view& text) {
  in.readString(text);
  return in;
}

inline EasyPackage& operator<<(EasyPackage& out, const RawBytes& raw) {
  out.writeBytes(raw.bytes);
  return out;
}

inline FieldReader& operator>>(FieldReader& in, RawBytes& raw) {
  if (std::string_view borrowed; in.readBytes(borrowed)) {
    raw.bytes = borrowed;
  }
  return in;
}

// Records: their fields one after the other, with nothing around them.

template <class... Ts>
EasyPackage& operator<<(EasyPackage& out, const std::tuple<Ts...>& fields) {
  std::apply([&](const auto&... field) { (void)(out << ... << field); }, fields);
  return out;
}

template <class... Ts>
FieldReader& operator>>(FieldReader& in, std::tuple<Ts...>& fields) {
  std::apply([&](auto&... field) { (void)(in >> ... >> field); }, fields);
  return in;
}

template <class K, class V>
EasyPackage& operator<<(EasyPackage& out, const std::pair<K, V>& entry) {
  return out << entry.first << entry.second;
}

template <class K, class V>
FieldReader& operator>>(FieldReader& in, std::pair<K, V>& entry) {
  return in >> entry.first >> entry.second;
}

template <WireRecord T>
EasyPackage& operator<<(EasyPackage& out, const T& record) {
  return out << T::fields(record);
}

template <WireRecord T>
FieldReader& operator>>(FieldReader& in, T& record) {
  auto fields = T::fields(record);
  return in >> fields;
}

// Containers: a count, then the elements.

namespace detail {

template <class Count, class Container>
EasyPackage& writeCounted(EasyPackage& out, const Container& elements) {
  out << static_cast<Count>(elements.size());
  for (const auto& element : elements) {
    out << element;
  }
  return out;
}

/// The count is only the sender's claim. Memory and time follow the elements really there, so
/// nothing is reserved, and the first failed element is dropped and ends the list.
template <class Count, class Element, class Container>
FieldReader& readCounted(FieldReader& in, Container& elements) {
  elements.clear();
  Count count = 0;
  for (in >> count; count > 0; --count) {
    Element element{};
    if ((in >> element).hasError()) {
      break;
    }
    elements.insert(elements.end(), std::move(element));
  }
  return in;
}

}  // namespace detail

template <class T>
EasyPackage& operator<<(EasyPackage& out, const std::vector<T>& list) {
  return detail::writeCounted<uint32_t>(out, list);
}

template <class T>
FieldReader& operator>>(FieldReader& in, std::vector<T>& list) {
  return detail::readCounted<uint32_t, T>(in, list);
}

template <class T>
EasyPackage& operator<<(EasyPackage& out, const ShortList<T>& list) {
  return detail::writeCounted<uint16_t>(out, list);
}

template <class T>
FieldReader& operator>>(FieldReader& in, ShortList<T>& list) {
  return detail::readCounted<uint16_t, T>(in, list);
}

template <class T>
EasyPackage& operator<<(EasyPackage& out, const std::set<T>& values) {
  return detail::writeCounted<uint32_t>(out, values);
}

template <class T>
FieldReader& operator>>(FieldReader& in, std::set<T>& values) {
  return detail::readCounted<uint32_t, T>(in, values);
}

template <class K, class V>
EasyPackage& operator<<(EasyPackage& out, const std::map<K, V>& entries) {
  return detail::writeCounted<uint32_t>(out, entries);
}

/// A key that comes twice keeps its first value.
template <class K, class V>
FieldReader& operator>>(FieldReader& in, std::map<K, V>& entries) {
  return detail::readCounted<uint32_t, std::pair<K, V>>(in, entries);
}

}  // namespace vex_vp2p
