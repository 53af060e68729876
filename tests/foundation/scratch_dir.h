// A scratch folder for one test, removed afterwards.
#pragma once

#include "foundation/DirList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class ScratchDir {
public:
    ScratchDir()
    {
        // mkdtemp replaces the six X's inside this string and creates the folder. If it fails,
        // m_path stays empty, and the destructor then has nothing to remove.
        std::string tmpl = ::testing::TempDir() + "ovix-test-XXXXXX";
        if (mkdtemp(&tmpl[0]))
            m_path = tmpl;
    }
    ~ScratchDir()
    {
        if (!m_path.empty())
            RemoveTree(m_path.c_str());
    }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
