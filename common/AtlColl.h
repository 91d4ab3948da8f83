/*
 * Provides ATL-style containers over the standard library: two arrays over std::vector and a hash
 * map over std::unordered_map. CAtlArray indexes with size_t and returns indexes from its growing
 * calls. CSimpleArray indexes with int and returns success flags, but still throws for a bad index
 * rather than returning false. CAtlMap finds values by key and hands them out as copies or as
 * pointers.
 */
#pragma once
// Growable arrays and a hash map with the ATL-style interface. Elements are held by value;
// an index at or beyond the count throws std::out_of_range (a std::exception).

#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename T>
class CAtlArray
{
public:
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }

    // Returns the index of the new element, which is always the count before the call.
    size_t Add(const T& item)
    {
        m_items.push_back(item);
        return m_items.size() - 1;
    }
    // Returns the index where the appended run starts; appending 2 items to an array of 3 returns
    // 3 and leaves 5.
    size_t Append(const CAtlArray& other)
    {
        const size_t first = m_items.size();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }
    void Copy(const CAtlArray& other) { m_items = other.m_items; }

    // Every accessor goes through vector::at, so a bad index throws instead of reading past the
    // end.
    const T& GetAt(size_t index) const { return m_items.at(index); }
    T& GetAt(size_t index) { return m_items.at(index); }
    const T& operator[](size_t index) const { return m_items.at(index); }
    T& operator[](size_t index) { return m_items.at(index); }
    void SetAt(size_t index, const T& item) { m_items.at(index) = item; }

    // An index past the end first pads with default-constructed elements; on an array of 2,
    // InsertAt(4, x) gives 4 elements, then x at index 4, 5 in all.
    void InsertAt(size_t index, const T& item, size_t count = 1)
    {
        if (index > m_items.size())
            m_items.resize(index);
        m_items.insert(m_items.begin() + std::ptrdiff_t(index), count, item);
    }
    void RemoveAt(size_t index, size_t count = 1)
    {
        // Written as count > size - index so that index + count cannot overflow; on 5 elements
        // RemoveAt(3, 2) removes the last two, RemoveAt(3, 3) throws, and so does any call with
        // index equal to the count, even for count 0.
        if (index >= m_items.size() || count > m_items.size() - index)
            throw std::out_of_range("CAtlArray index out of range");
        m_items.erase(m_items.begin() + std::ptrdiff_t(index), m_items.begin() + std::ptrdiff_t(index + count));
    }
    void RemoveAll() { m_items.clear(); }
    // Growing fills with default-constructed elements; shrinking drops the tail.
    void SetCount(size_t count) { m_items.resize(count); }

    // The pointer stays valid only until the array grows or shrinks.
    T* GetData() { return m_items.data(); }
    const T* GetData() const { return m_items.data(); }

    typename std::vector<T>::iterator begin() { return m_items.begin(); }
    typename std::vector<T>::iterator end() { return m_items.end(); }
    typename std::vector<T>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<T> m_items;
};

template <typename T>
class CSimpleArray
{
public:
    // The count narrowed to int, matching the int indexes of this class.
    int GetSize() const { return int(m_items.size()); }

    // Always true; the flag only keeps the ATL call shape.
    bool Add(const T& item)
    {
        m_items.push_back(item);
        return true;
    }
    // Index of the first element equal to item, or -1.
    int Find(const T& item) const
    {
        for (size_t i = 0; i < m_items.size(); ++i) {
            if (m_items[i] == item)
                return int(i);
        }
        return -1;
    }
    // Removes only the first equal element; false when none matches.
    bool Remove(const T& item)
    {
        const int i = Find(item);
        // RemoveAt is reached only for a found index, so its check never throws here.
        return i >= 0 && RemoveAt(i);
    }
    bool RemoveAt(int index)
    {
        check(index);
        m_items.erase(m_items.begin() + index);
        return true;
    }
    void RemoveAll() { m_items.clear(); }
    bool SetAtIndex(int index, const T& item)
    {
        check(index);
        m_items[size_t(index)] = item;
        return true;
    }

    const T& operator[](int index) const
    {
        check(index);
        return m_items[size_t(index)];
    }
    T& operator[](int index)
    {
        check(index);
        return m_items[size_t(index)];
    }
    T* GetData() { return m_items.data(); }
    const T* GetData() const { return m_items.data(); }

private:
    // Shared by every indexed member; a negative index is rejected before the size_t conversion
    // could turn it into a huge one.
    void check(int index) const
    {
        if (index < 0 || size_t(index) >= m_items.size())
            throw std::out_of_range("CSimpleArray index out of range");
    }

    std::vector<T> m_items;
};

template <typename K, typename V, typename Hash = std::hash<K>>
class CAtlMap
{
public:
    using Map = std::unordered_map<K, V, Hash>;

    size_t GetCount() const { return m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }

    // Inserts, or overwrites the value of an existing key.
    void SetAt(const K& key, const V& value) { m_map[key] = value; }

    // Copies the value into value only when the key is found; otherwise value is left as it was.
    bool Lookup(const K& key, V& value) const
    {
        const auto it = m_map.find(key);
        if (it == m_map.end())
            return false;
        value = it->second;
        return true;
    }
    // Pointer to the stored value, or null; valid until the map changes.
    const V* Lookup(const K& key) const
    {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }

    // The non-const pointer lets the caller change the stored value in place, without a second
    // SetAt.
    V* Lookup(const K& key)
    {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }

    // True only when the key was present and is now gone.
    bool RemoveKey(const K& key) { return m_map.erase(key) > 0; }
    void RemoveAll() { m_map.clear(); }

    // Visits every entry once, in no particular order.
    template <typename F>
    void ForEach(F&& visit) const
    {
        for (const auto& entry : m_map)
            visit(entry.first, entry.second);
    }

    // Iteration yields std::pair entries of key and value, in the map's own order.
    typename Map::const_iterator begin() const { return m_map.begin(); }
    typename Map::const_iterator end() const { return m_map.end(); }

private:
    Map m_map;
};
