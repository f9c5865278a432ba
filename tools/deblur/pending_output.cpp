/*
 * Every call branches on whether the constructor set file_; without it, bytes pile up in memory
 * until commit().
 */
#include "pending_output.h"

#include "standard_streams.h"

namespace sorvel::tool {

PendingOutput::PendingOutput(const std::string& target)
{
    if (!isStandardStream(target))
        file_.emplace(target);
}

void PendingOutput::write(const std::vector<unsigned char>& bytes)
{
    if (file_)
        file_->write(bytes);
    else
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void PendingOutput::commit()
{
    // If this is never reached, file_'s destructor removes the temporary file.
    if (file_)
        file_->commit();
    else
        writeStandardOutput(bytes_);
}

}  // namespace sorvel::tool
