classdef KirvoTestDependentOptions
  % A user's own options class whose sensi is a Dependent property (computed from a stored
  % one): the host hands a plug-in no value for it.
  properties
    order = 1;
  end
  properties (Dependent)
    sensi
  end
  methods
    function v = get.sensi(obj)
      v = obj.order;
    end
  end
end
