function known = fuzz_known(plugin, args)
  % True for a call of an input class whose fault is known and being mended on another
  % branch, so that a long campaign (scripts/fuzz.sh --known) spends its time on new
  % ones. The replay of the test leaves nothing out. Each class names its fault.
  known = false;
  o = args{4};
  % The steady-state simulation fall-back of the second-order plug-ins integrates towards
  % ever larger output times and never returns when the model has no reachable steady
  % state: calls with a pre-equilibration (data constants or newton_preeq) or an infinite
  % output time.
  if any(strcmp(plugin, {'Quorvan_o2', 'Quorvan_logp_o2'}))
    t = args{1};
    preeq = isobject(o) && isnumeric(o.newton_preeq) && ~isempty(o.newton_preeq) && o.newton_preeq(1) ~= 0;
    if numel(args) >= 8 && isobject(args{8})
      preeq = preeq || ~isempty(args{8}.conditionPreequilibration);
    end
    known = preeq || (isnumeric(t) && any(isinf(t(:))));
  end
  % An adjoint run asks CVODES for a checkpoint store of maxsteps interpolation points; with
  % maxsteps 1e6 or more the allocation fails and CVODES writes through the null result.
  if isobject(o) && isscalar(o.maxsteps) && isnumeric(o.maxsteps) && o.maxsteps >= 1e6 && ...
     isscalar(o.sensi) && isnumeric(o.sensi) && o.sensi >= 1 && isscalar(o.sensi_meth) && o.sensi_meth == 2
    known = true;
  end
  % Tolerances that are not finite, or a relative tolerance of 1 or more, are accepted, and
  % CVODES then loops inside one step.
  if isobject(o)
    for f = {'atol', 'rtol', 'quad_atol', 'quad_rtol'}
      v = o.(f{1});
      if isnumeric(v) && ~isempty(v) && (~isfinite(v(1)) || (any(strcmp(f{1}, {'rtol', 'quad_rtol'})) && v(1) >= 1))
        known = true;
      end
    end
  end
end
