#pragma once

// The fabric manager's CSV replies as a header, a column index by name and
// rows of text fields (nothing padded or cut; rows may differ in length).
// One parser per reply, on the polling thread.

#include <map>
#include <string>
#include <vector>

class CSVParser {
public:
    explicit CSVParser(const std::string& text);

    // 0 when the text was read (a later line the tokenizer rejects is
    // skipped with a line), 1 when the first line cannot be split.
    int parseCSV();
    void parseHeader();
    int getFieldIdx(const std::string& name) const;
    std::string getStrHeader() const;
    void printHeader() const;
    void printData() const;

    const std::vector<std::string>& getHeader() const { return header; }
    const std::vector<std::vector<std::string>>& getRows() const { return rows; }
    bool isInitialized() const { return initialized; }

private:
    bool initialized = false;
    std::string text;
    std::map<std::string, int> columns;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};
