#pragma once
// MDF 3 channel dependency block "CD": the channels a channel depends on, as stored links.
#include <cstdint>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

class Cd3Block : public MdfBlock {
 public:
  struct Dependency {
    uint32_t data_group = 0;
    uint32_t channel_group = 0;
    uint32_t channel = 0;
  };

  uint64_t Read(std::streambuf& buffer) override;

  uint16_t DependencyType() const { return dependency_type_; }
  uint16_t NofDependencies() const { return nof_dependencies_; }
  const std::vector<Dependency>& Dependencies() const { return dependency_list_; }
  const std::vector<uint16_t>& DimensionSizes() const { return dimension_list_; }

 private:
  uint16_t dependency_type_ = 0;
  uint16_t nof_dependencies_ = 0;
  std::vector<Dependency> dependency_list_;
  std::vector<uint16_t> dimension_list_;
};

}  // namespace mdf::detail
