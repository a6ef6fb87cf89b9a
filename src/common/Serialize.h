// Encodings of every value kind that crosses the game-module message layer.
// Numbers are little-endian, as held in memory on the x86-64 hosts we run on.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/IPCBuffer.h"
#include "common/IPCSharedMemory.h"
#include "common/IPCSocket.h"
#include "common/Optional.h"

namespace IPC {

// Types with an encoding of their own even when trivially copyable.
template <typename T>
struct HasOwnEncoding : std::is_same<T, bool> {};
// A pair or optional of plain members can be trivially copyable itself. Without these entries it
// would match both the plain-data encoding and its own, which is ambiguous.
template <typename... T>
struct HasOwnEncoding<std::tuple<T...>> : std::true_type {};
template <typename A, typename B>
struct HasOwnEncoding<std::pair<A, B>> : std::true_type {};
template <typename T>
struct HasOwnEncoding<Util::optional<T>> : std::true_type {};
template <typename T>
struct HasOwnEncoding<std::optional<T>> : std::true_type {};

// Also decides whether a vector travels as one block. bool is kept out because std::vector<bool>
// has no array of elements to copy, and pointers because an address means nothing to another
// process.
template <typename T>
constexpr bool IsPlainElement =
    std::is_trivially_copyable<T>::value && !HasOwnEncoding<T>::value && !std::is_pointer<T>::value;

// Plain data (numbers, enums, records without owned members): the bytes as
// held in memory.
template <typename T>
struct SerializeTraits<T, std::enable_if_t<IsPlainElement<T>>> {
    // Padding bytes travel too, and no layout information is sent, so both sides must agree on the
    // size and field order of T.
    static void Write(Writer& w, const T& value) { w.WriteData(&value, sizeof(T)); }
    static T Read(Reader& r) {
        T value;
        r.ReadData(&value, sizeof(T));
        return value;
    }
};

template <>
struct SerializeTraits<bool> {
    static void Write(Writer& w, bool value) {
        uint8_t b = value ? 1 : 0;
        w.WriteData(&b, 1);
    }
    static bool Read(Reader& r) {
        uint8_t b;
        r.ReadData(&b, 1);
        // Only the lowest bit counts: a received 2 reads as false and 3 as true. Copying the byte
        // straight into a bool could produce an invalid value.
        return b & 1;
    }
};

template <>
struct SerializeTraits<std::string> {
    static void Write(Writer& w, const std::string& value) {
        // Length first, then the bytes without a terminator, so embedded zero bytes survive.
        w.WriteSize(value.size());
        w.WriteData(value.data(), value.size());
    }
    static std::string Read(Reader& r) { return r.ReadString(); }
};

template <typename T>
struct SerializeTraits<std::vector<T>> {
    // Element count, then either the raw block or each element in its own encoding. Read must take
    // the same branch, which holds because both test IsPlainElement<T>.
    static void Write(Writer& w, const std::vector<T>& value) {
        w.WriteSize(value.size());
        if constexpr (IsPlainElement<T>) {
            // A count that fits may still stand for more than 2^32 - 1 bytes.
            if (static_cast<uint64_t>(value.size()) * sizeof(T) > UINT32_MAX) Fail("IPC: Size out of range in message");
            w.WriteData(value.data(), value.size() * sizeof(T));
        } else {
            for (const T& v : value) w.Write<T>(v);
        }
    }
    static std::vector<T> Read(Reader& r) {
        uint32_t count = r.ReadSize(sizeof(T));
        std::vector<T> out;
        if constexpr (IsPlainElement<T>) {
            // The bytes are requested before the vector is sized, so a count the reader rejects
            // costs no allocation. The cast keeps the product from wrapping in 32 bits.
            const uint8_t* p = r.ReadInPlace(static_cast<size_t>(count) * sizeof(T));
            out.resize(count);
            // An empty vector may have a null data(), which memcpy must not be given even for zero
            // bytes.
            if (count) std::memcpy(out.data(), p, static_cast<size_t>(count) * sizeof(T));
        } else {
            // The count is the peer's claim: grow as elements really arrive.
            out.reserve(std::min<size_t>(count, r.BytesLeft() + r.HandlesLeft()));
            for (uint32_t i = 0; i < count; i++) out.push_back(r.Read<T>());
        }
        return out;
    }
};

template <typename A, typename B>
struct SerializeTraits<std::pair<A, B>> {
    static void Write(Writer& w, const std::pair<A, B>& value) {
        w.Write<A>(value.first);
        w.Write<B>(value.second);
    }
    static std::pair<A, B> Read(Reader& r) {
        // Two statements fix the order; as arguments of one call, the second could be read before
        // the first.
        A a = r.Read<A>();
        B b = r.Read<B>();
        return {std::move(a), std::move(b)};
    }
};

template <typename... T>
struct SerializeTraits<std::tuple<T...>> {
    static void Write(Writer& w, const std::tuple<T...>& value) {
        // The comma fold writes the members from left to right, which is the order Read expects.
        std::apply([&](const T&... v) { (w.Write<T>(v), ...); }, value);
    }
    static std::tuple<T...> Read(Reader& r) {
        // Braced initialisation evaluates left to right, the wire order.
        return std::tuple<T...>{r.Read<T>()...};
    }
};

template <typename T>
struct SerializeTraits<Util::optional<T>> {
    // A one-byte flag, followed by the value only when there is one, so an empty optional takes a
    // single byte.
    static void Write(Writer& w, const Util::optional<T>& value) {
        w.Write<bool>(value.has_value());
        if (value) w.Write<T>(*value);
    }
    static Util::optional<T> Read(Reader& r) {
        if (!r.Read<bool>()) return {};
        return Util::optional<T>(r.Read<T>());
    }
};

template <typename T>
struct SerializeTraits<std::optional<T>> {
    static void Write(Writer& w, const std::optional<T>& value) {
        w.Write<bool>(value.has_value());
        if (value) w.Write<T>(*value);
    }
    static std::optional<T> Read(Reader& r) {
        if (!r.Read<bool>()) return std::nullopt;
        return std::optional<T>(r.Read<T>());
    }
};

// Shared by the ordered and the unordered map: the entry count, then key and value in turn.
// Entries go out in iteration order, so two equal unordered maps may produce different bytes.
template <typename Map>
struct MapTraits {
    using K = typename Map::key_type;
    using V = typename Map::mapped_type;
    static void Write(Writer& w, const Map& value) {
        w.WriteSize(value.size());
        for (const auto& kv : value) {
            w.Write<K>(kv.first);
            w.Write<V>(kv.second);
        }
    }
    static Map Read(Reader& r) {
        uint32_t count = r.ReadSize(sizeof(std::pair<K, V>));
        Map out;
        for (uint32_t i = 0; i < count; i++) {
            K k = r.Read<K>();
            V v = r.Read<V>();
            // If a key arrives twice the later value wins; emplace would keep the first.
            out.insert_or_assign(std::move(k), std::move(v));
        }
        return out;
    }
};
template <typename K, typename V, typename C, typename A>
struct SerializeTraits<std::map<K, V, C, A>> : MapTraits<std::map<K, V, C, A>> {};
template <typename K, typename V, typename H, typename E, typename A>
struct SerializeTraits<std::unordered_map<K, V, H, E, A>> : MapTraits<std::unordered_map<K, V, H, E, A>> {};

// Handles take no data bytes: the next entry of the handle list, which must
// be of the expected kind.
inline HandleRecord TakeHandle(Reader& r, uint32_t kind) {
    HandleRecord h = r.GetHandle();
    if (h.kind != kind) {
        // The descriptor has already arrived in this process, so it gets an owner before Fail
        // leaves the function; otherwise it would stay open.
        FileDesc close(h.fd);
        Fail("IPC: Wrong descriptor kind in message: %d", static_cast<int>(h.kind));
    }
    return h;
}

template <>
struct SerializeTraits<FileDesc> {
    static void Write(Writer& w, const FileDesc& value) { w.WriteHandle({value.GetFD(), DESC_PLAIN, 0}); }
    static FileDesc Read(Reader& r) { return FileDesc(TakeHandle(r, DESC_PLAIN).fd); }
};

template <>
struct SerializeTraits<FileHandle> {
    static void Write(Writer& w, const FileHandle& value) {
        // The third field of a handle record depends on the kind: the mode for a host file, the
        // size for shared memory, and 0 for a plain descriptor.
        w.WriteHandle({value.desc.GetFD(), DESC_HOST_FILE, value.mode});
    }
    static FileHandle Read(Reader& r) {
        HandleRecord h = TakeHandle(r, DESC_HOST_FILE);
        FileHandle out;
        // The descriptor gets its owner first, before the mode is unpacked.
        out.desc = FileDesc(h.fd);
        out.mode = static_cast<uint32_t>(h.sizeOrMode);
        return out;
    }
};

template <>
struct SerializeTraits<SharedMemory> {
    static void Write(Writer& w, const SharedMemory& value) { w.WriteHandle(value.GetHandle()); }
    static SharedMemory Read(Reader& r) {
        HandleRecord h = TakeHandle(r, DESC_SHARED_MEMORY);
        // The size to map is the one carried in the handle record; nothing in the data bytes
        // repeats it.
        return SharedMemory::Map(h.fd, static_cast<size_t>(h.sizeOrMode));
    }
};

// Writes a message: the values one after the other.
template <typename... Args>
void WriteValues(Writer& w, const Args&... args) {
    (w.Write<Args>(args), ...);
}

} // namespace IPC
