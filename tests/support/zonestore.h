// A zone store over a disk folder, for the zone database's tests and its
// benchmark: the folder stands for the archive, and a stored file is the
// disk file at the archive folder's text below it. It opens when given its
// password and counts the files it copies.
#pragma once

#include "brumel/tel/ctinpa.h"
#include "support/plaintext.h"

#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace brm {

class folderstore_t : public zonestore_t {
public:
    folderstore_t(std::string root, std::string password) : m_root(std::move(root)), m_password(std::move(password))
    {
    }

    bool open(xword_t, const file_t&, const string_t& password) override
    {
        m_open = plain(password) == m_password;
        return m_open;
    }
    bool close() override
    {
        m_open = false;
        return true;
    }
    bool isopened() const override { return m_open; }
    xword_t getarchid() const override { return m_open ? 11 : 0; }
    bool copyfile(const path_t& folder, const string_t& name, streak_t& out) override
    {
        ++copies;
        std::ifstream in(m_root + "/" + plain(folder.getfulltext()) + "/" + plain(name), std::ios::binary);
        if (!in)
            return false;
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        ucard_t n = bytes.size();
        return out.writebuf(buffer_t(bytes.data(), xword_t(bytes.size())), n) && n == bytes.size();
    }
    bias_t comparewith(const zonestore_t& other) const override
    {
        return bias_t(this == &other ? cmp_eq : this < &other ? cmp_lt : cmp_gt);
    }

    int copies = 0;

private:
    std::string m_root;
    std::string m_password;
    bool m_open = false;
};

} // namespace brm
