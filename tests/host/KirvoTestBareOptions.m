classdef KirvoTestBareOptions
  % A user's own options class: the option properties, every one left [].
  properties
    atol = []; rtol = []; quad_atol = []; quad_rtol = []; maxsteps = []; maxstepsB = [];
    lmm = []; iter = []; interpType = []; linsol = []; sensi = []; ism = []; sensi_meth = [];
    ordering = []; stldet = []; newton_preeq = []; newton_maxsteps = []; newton_maxlinsteps = [];
    nmaxevent = []; tstart = []; pscale = [];
  end
end
